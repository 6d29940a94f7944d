/*
 * Holds one parsed VCALENDAR tree and picks out of it the series that reads act on: a main VEVENT
 * and the overrides that replace single occurrences. Text passes through the limits of
 * parseWithinLimits into a libical tree, which the constructor searches for events and the object
 * then owns until it is destroyed or moved from. The selection consists of bare pointers into that
 * tree, so it lives no longer than the tree. Zones and timings are read through one resolver,
 * whose work budget can reject a file at the end of parsing or be reset for a read of many series.
 */
#include "native/linux/ical/ical_event.h"

#include <algorithm>
#include <set>

#include "common/ascii.h"
#include "native/linux/ical/ical_event_fields.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/ical_text_blanks.h"

namespace tavori::linux_platform {

namespace {

constexpr const char* productIdentifier = "-//Tavori!//TavoriNative//EN";

}  // namespace

CalendarObject::CalendarObject(icalcomponent* root, const date::time_zone& systemZone,
                               const ZoneNameResolver* names)
    : root_(root),
      system_(&systemZone),
      names_(names),
      zones_(std::make_unique<ZoneResolver>(root, systemZone, names)) {
  findEvents();
}

// The tree itself stays where it is on the heap, so the copied event pointers remain valid.
// Emptying the source's root_ keeps its destructor from freeing the tree a second time.
CalendarObject::CalendarObject(CalendarObject&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)),
      master_(other.master_),
      overrides_(std::move(other.overrides_)),
      bySeries_(std::move(other.bySeries_)),
      system_(other.system_),
      names_(other.names_),
      zones_(std::move(other.zones_)),
      created_(other.created_),
      budgetShared_(other.budgetShared_) {}

CalendarObject& CalendarObject::operator=(CalendarObject&& other) noexcept {
  // Without this test, assigning an object to itself would free the tree and then keep a pointer
  // to it.
  if (this != &other) {
    if (root_) icalcomponent_free(root_);
    root_ = std::exchange(other.root_, nullptr);
    master_ = other.master_;
    overrides_ = std::move(other.overrides_);
    bySeries_ = std::move(other.bySeries_);
    system_ = other.system_;
    names_ = other.names_;
    zones_ = std::move(other.zones_);
    created_ = other.created_;
    budgetShared_ = other.budgetShared_;
  }
  return *this;
}

CalendarObject::~CalendarObject() {
  // The resolver was built on the tree, so it goes first.
  zones_.reset();
  if (root_) icalcomponent_free(root_);
}

std::optional<CalendarObject> CalendarObject::parse(const std::string& text,
                                                    const date::time_zone& systemZone,
                                                    const ZoneNameResolver* names) {
  // Past the budgets, and nested too deep for libical's recursion, a file is not handed over.
  icalcomponent* root = parseWithinLimits(text);
  if (!root) return std::nullopt;
  // No object owns the tree yet, so this exit must free it by hand; once `file` exists, its
  // destructor does so on each later return.
  if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
    icalcomponent_free(root);
    return std::nullopt;
  }
  keepTextBlanks(root, text);
  CalendarObject file(root, systemZone, names);
  // A file of several series whose first cannot be read still holds the others.
  if (!file.master_ || !timingOf(file.master_, *file.zones_, nullptr)) {
    std::vector<std::string> keys = file.seriesKeys();
    // Selecting is a side effect of the search, which stops at the first success: with keys A, B,
    // C and no usable start in A, a readable B stays selected and C is not tried. A calendar
    // without VEVENTs has no keys and fails here.
    if (!std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& key) { return file.selectSeries(key); }))
      return std::nullopt;
  }
  // Checked last, so that a file whose zones or timings used up the budget is rejected even though
  // a series was found.
  if (file.zones_->budget().exhausted()) return std::nullopt;
  return file;
}

CalendarObject CalendarObject::create(const std::string& uid, const date::time_zone& systemZone) {
  settleLibicalErrors();
  icalcomponent* root = icalcomponent_new_vcalendar();
  icalcomponent_add_property(root, icalproperty_new_version("2.0"));
  icalcomponent_add_property(root, icalproperty_new_prodid(productIdentifier));
  icalcomponent* event = icalcomponent_new_vevent();
  icalcomponent_add_property(event, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_component(root, event);
  CalendarObject file(root, systemZone, nullptr);
  file.created_ = true;
  return file;
}

// libical returns null for a missing UID, from which a std::string must not be built.
std::string seriesKeyOf(icalcomponent* event) {
  const char* uid = icalcomponent_get_uid(event);
  return uid ? uid : "";
}

void CalendarObject::findEvents(const std::optional<std::string>& key) {
  master_ = nullptr;
  overrides_.clear();
  std::vector<icalcomponent*> events;
  if (key) {
    // Grouped on the first request by key and reused afterwards; the pointers hold only while
    // those VEVENTs stay in the tree.
    if (bySeries_.empty())
      eachComponent(root_, ICAL_VEVENT_COMPONENT,
                    [&](icalcomponent* event) { bySeries_[seriesKeyOf(event)].push_back(event); });
    if (auto found = bySeries_.find(*key); found != bySeries_.end()) events = found->second;
  } else {
    eachComponent(root_, ICAL_VEVENT_COMPONENT,
                  [&](icalcomponent* event) { events.push_back(event); });
  }
  auto master = std::find_if_not(events.begin(), events.end(), isOverride);
  // With no events at all, begin() equals end(), and the next line leaves nothing selected.
  if (master == events.end()) master = events.begin();  // overrides only: the first stands alone
  if (master == events.end()) return;
  master_ = *master;
  const std::string uid = seriesKeyOf(master_);
  // Without a key the list mixes all series, hence the UID comparison. For A-override, A, B,
  // B-override, the master is A and only the first entry becomes an override. A second VEVENT of
  // the same UID without a RECURRENCE-ID is passed over.
  for (icalcomponent* event : events)
    if (event != master_ && isOverride(event) && seriesKeyOf(event) == uid)
      overrides_.push_back(event);
}

std::vector<std::string> CalendarObject::seriesKeys() const {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> seen;
  eachComponent(root_, ICAL_VEVENT_COMPONENT, [&](icalcomponent* event) {
    std::string key = seriesKeyOf(event);
    if (seen.insert(key).second) keys.push_back(std::move(key));
  });
  return keys;
}

bool CalendarObject::identifiesSeries() const {
  for (icalproperty* property = icalcomponent_get_first_property(root_, ICAL_X_PROPERTY); property;
       property = icalcomponent_get_next_property(root_, ICAL_X_PROPERTY))
    if (const char* name = icalproperty_get_x_name(property))
      if (equalsIgnoringAsciiCase(name, seriesIdentifiersMarker)) return true;
  return false;
}

bool CalendarObject::holdsOtherComponents() const {
  for (icalcomponent* child = icalcomponent_get_first_component(root_, ICAL_ANY_COMPONENT); child;
       child = icalcomponent_get_next_component(root_, ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(child);
    if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTIMEZONE_COMPONENT) return true;
  }
  return false;
}

std::size_t CalendarObject::mastersOf(const std::string& key) const {
  std::size_t masters = 0;
  eachComponent(root_, ICAL_VEVENT_COMPONENT, [&](icalcomponent* event) {
    if (!isOverride(event) && seriesKeyOf(event) == key) ++masters;
  });
  return masters;
}

// findEvents overwrites the selection before the timing can be tested, so the old one is saved and
// put back on failure.
bool CalendarObject::selectSeries(const std::string& key) {
  icalcomponent* master = master_;
  std::vector<icalcomponent*> overrides = overrides_;
  findEvents(key);
  if (master_ && timingOf(master_, *zones_, nullptr)) return true;
  master_ = master;
  overrides_ = std::move(overrides);
  return false;
}

void CalendarObject::readSeriesAsOne() {
  // Work spent before this call, parsing included, no longer counts, and pastBudget() then reports
  // on the new budget.
  zones_->budget() = WorkBudget();
  budgetShared_ = true;
}

bool CalendarObject::pastBudget() const { return zones_->budget().exhausted(); }

bool CalendarObject::repeats() const {
  // Looks at the main VEVENT alone; with none selected the answer is false.
  return master_ && (icalcomponent_get_first_property(master_, ICAL_RRULE_PROPERTY) ||
                     icalcomponent_get_first_property(master_, ICAL_RDATE_PROPERTY));
}

Event CalendarObject::event(const Event& prototype) const {
  std::optional<Timing> timing = timingOf(master_, *zones_, nullptr);
  if (!timing) return prototype;
  return eventOf(master_, *timing, rulesOf(master_, *timing), prototype, *zones_);
}

}  // namespace tavori::linux_platform
