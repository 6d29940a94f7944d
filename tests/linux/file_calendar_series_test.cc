// Files of several series as other programs write them (series, their overrides, to-dos,
// journals, free/busy and X- components, custom and database zones, in any order, with CRLF or
// LF, with or without a byte-order mark): changing or removing one series leaves every other
// component's text byte for byte and every other series' read, identifiers included, as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "native/linux/ical/ical_series.h"
#include "native/linux/vdir/file_calendar_identifier.h"
#include "native/linux/vdir/file_calendar_store.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"
#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::berlin;
using testing::fileText;
using testing::writeFile;

/// A zone of its own, at a fixed offset, under a name no database knows.
std::string customZone(const std::string& tzid, const std::string& offset) {
  // The same offset before and after means no transition, so 10:00 in a zone at +0300 is 07:00 UTC
  // on every date.
  return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
         "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" + offset +
         "\r\nTZOFFSETTO:" + offset + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

/// A database zone as another program writes it (its definition is the database's when read).
std::string databaseZone(const std::string& tzid) {
  // The offset of +0000 is wrong for these zones on purpose. A reader that trusted the block would
  // take 10:00 in Asia/Tokyo as 10:00 UTC; by the database it is 01:00 UTC, which a case below
  // expects.
  return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
         "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0000\r\n"
         "TZOFFSETTO:+0000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

std::string timeIn(const std::string& property, const std::string& tzid, const std::string& time) {
  // An empty tzid writes a floating time and "Z" a UTC one; neither needs a VTIMEZONE. With
  // "Zeta", DUE becomes "DUE;TZID=Zeta:20250320T170000".
  if (tzid.empty()) return property + ":" + time + "\r\n";
  if (tzid == "Z") return property + ":" + time + "Z\r\n";
  return property + ";TZID=" + tzid + ":" + time + "\r\n";
}

const std::vector<std::pair<std::string, std::string>> customZones = {
    {"Zone One", "+0300"}, {"Zone Two", "-0700"}, {"Alpha", "+0100"}, {"Zeta", "+0530"}};
const std::vector<std::string> databaseZones = {"America/New_York", "Asia/Tokyo", "Europe/Berlin"};

/// One component of a generated file: its text, and what it is.
struct Part {
  std::string text{};
  std::string series{};  // the UID of a VEVENT ("" for none)
  // Needed beside `series`, which is empty both for an event without UID and for a part that is no
  // event.
  bool event = false;
  std::string zone{};             // a VTIMEZONE's TZID
  std::set<std::string> names{};  // the zones it names
};

// The order of `parts` is their order in the file. The property test keeps its expectations by
// index into it, so parts are not moved once generate() has returned.
struct GeneratedFile {
  std::vector<Part> parts;
  std::string head, tail;
  bool lineFeeds = false, mark = false;
  std::vector<std::string> series;  // the UIDs that can be read, in no order

  std::string text() const {
    std::string whole = head;
    for (const Part& part : parts) whole += part.text;
    whole += tail;
    // Parts are always built with CRLF and stripped only here and in textOf(), so both give the
    // same bytes for a part.
    if (lineFeeds) std::erase(whole, '\r');
    return (mark ? std::string(byteOrderMark) : "") + whole;
  }
  std::string textOf(const Part& part) const {
    std::string text = part.text;
    if (lineFeeds) std::erase(text, '\r');
    return text;
  }
};

/// A file of 2 to 4 series, generated from `seed`.
GeneratedFile generate(unsigned seed) {
  // Each choice below comes from this one generator, so the seed alone decides the file. Adding or
  // moving a draw changes the files of all seeds.
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  GeneratedFile file;
  file.lineFeeds = pick(2);
  file.mark = pick(3) == 0;
  file.head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//Export//EN\r\n";
  file.tail = "END:VCALENDAR\r\n";
  // A set, so a zone that several parts name still gets a single VTIMEZONE block.
  std::set<std::string> named;
  // A zone a series or a to-do names: custom, a database zone, UTC or floating.
  auto zone = [&] {
    switch (pick(4)) {
      case 0: return customZones[pick(customZones.size())].first;
      case 1: return databaseZones[pick(databaseZones.size())];
      case 2: return std::string("Z");
      default: return std::string();
    }
  };
  auto name = [&](Part& part, const std::string& tzid) {
    // Floating and UTC times refer to no block, so they are left out of both sets.
    if (tzid.empty() || tzid == "Z") return;
    part.names.insert(tzid);
    named.insert(tzid);
  };
  std::size_t count = 2 + pick(3);
  for (std::size_t n = 0; n < count; ++n) {
    // One series may have no UID, one a UID too long for an identifier (never read).
    std::string uid = "s" + std::to_string(n) + "@example.com";
    // The first series is never hidden, so each file has at least one that can be read and
    // changed.
    bool hidden = n > 0 && pick(8) == 0;
    // The number at the end keeps two hidden series apart. They stay out of `file.series`, but
    // their text must survive like any other part's.
    if (hidden) uid = std::string(1100, 'h') + std::to_string(n);
    else if (pick(8) == 0) uid = "";
    // A second series without UID is dropped, as the two could not be told apart; the table test
    // below covers such a pair. A draw of two series can therefore end as one.
    if (std::find(file.series.begin(), file.series.end(), uid) != file.series.end()) continue;
    if (!hidden) file.series.push_back(uid);
    std::string tzid = zone();
    std::string day = "202503" + std::to_string(10 + n);
    bool repeats = pick(2);
    Part master{.series = uid, .event = true};
    name(master, tzid);
    master.text = "BEGIN:VEVENT\r\n" + (uid.empty() ? "" : "UID:" + uid + "\r\n") +
                  "DTSTAMP:20250101T000000Z\r\nSUMMARY:Series " + std::to_string(n) + "\r\n" +
                  timeIn("DTSTART", tzid, day + "T090000") + timeIn("DTEND", tzid, day + "T100000");
    if (repeats) master.text += "RRULE:FREQ=WEEKLY;COUNT=4\r\n";
    // The extra date lies after the weekly run, which ends by 3 April at the latest, so it adds an
    // occurrence and does not repeat one.
    if (repeats && pick(2)) {
      // An extra date in another zone: a zone block it alone keeps.
      std::string other = zone();
      if (other.empty()) other = "Z";
      master.text += timeIn("RDATE", other, "20250501T120000");
      name(master, other);
    }
    master.text += "END:VEVENT\r\n";
    file.parts.push_back(std::move(master));
    // An override is tied to its master by UID, so a series without one gets none.
    if (repeats && !uid.empty() && pick(2)) {
      Part moved{.series = uid, .event = true};
      name(moved, tzid);
      // Seven days after the master's first day, which is its second weekly occurrence: for n = 1,
      // 11 March and 18 March. RECURRENCE-ID gives that occurrence's own start, 09:00 in the
      // series' zone, and the new start is 11:30.
      std::string next = "202503" + std::to_string(17 + n);
      moved.text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Moved " +
                   std::to_string(n) + "\r\n" + timeIn("RECURRENCE-ID", tzid, next + "T090000") +
                   timeIn("DTSTART", tzid, next + "T113000") +
                   timeIn("DTEND", tzid, next + "T123000") + "END:VEVENT\r\n";
      file.parts.push_back(std::move(moved));
    }
  }
  for (std::size_t n = pick(3); n > 0; --n) {
    Part other;
    switch (pick(4)) {
      case 0: {
        // Drawn from the same zones as the series, so a to-do can be the last part to name a block
        // once the series that shared it has gone.
        std::string tzid = zone();
        name(other, tzid);
        other.text = "BEGIN:VTODO\r\nUID:todo" + std::to_string(n) +
                     "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:To do\r\n" +
                     timeIn("DUE", tzid, "20250320T170000") + "END:VTODO\r\n";
        break;
      }
      case 1:
        other.text =
            "BEGIN:VJOURNAL\r\nUID:journal" + std::to_string(n) +
            "\r\nDTSTAMP:20250101T000000Z\r\nDESCRIPTION:Notes\\, kept\r\nEND:VJOURNAL\r\n";
        break;
      case 2:
        other.text =
            "BEGIN:VFREEBUSY\r\nUID:busy" + std::to_string(n) +
            "\r\nDTSTAMP:20250101T000000Z\r\nFREEBUSY:20250310T080000Z/20250310T090000Z\r\n"
            "END:VFREEBUSY\r\n";
        break;
      default: other.text = "BEGIN:X-OTHER\r\nX-WHAT:kept\r\nEND:X-OTHER\r\n";
    }
    file.parts.push_back(std::move(other));
  }
  // Every zone something names, and now and then one nothing does.
  if (pick(3) == 0) named.insert(customZones[pick(customZones.size())].first);
  // Blocks are made last, when all names are known. A custom zone gets its own offset, and other
  // names get a database block.
  for (const std::string& tzid : named) {
    Part block{.zone = tzid};
    auto custom = std::find_if(customZones.begin(), customZones.end(),
                               [&](const auto& zone) { return zone.first == tzid; });
    block.text =
        custom != customZones.end() ? customZone(tzid, custom->second) : databaseZone(tzid);
    file.parts.push_back(std::move(block));
  }
  // Whole parts are shuffled, so a block can come after the events that name it and an override
  // before its master. Nothing may depend on position.
  std::shuffle(file.parts.begin(), file.parts.end(), random);
  return file;
}

class SeriesPropertyTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the folder, then the root inside it,
  // then the store on that root. Reordering the fields would use one before it exists.
  SeriesPropertyTest() : root_(folder_.path() / "calendars"), store_(root_, &berlin(), 1) {
    fs::create_directories(root_ / "mine" / "inbox");
    writeFile(root_ / "mine" / "inbox" / "displayname", "Inbox");
  }

  /// Every occurrence of the year, as a line: identifier, title, start, end, zone.
  std::vector<std::string> read() {
    // The range covers all generated dates, which run from March to 1 May, so a series that
    // vanished or moved shows up as a changed line.
    std::vector<std::string> found;
    for (const Event& event : store_.events(at("2025-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z")))
      found.push_back(*event.eventIdentifier + " " + event.title.value_or("-") + " " +
                      formatInternetDateTime(event.startDate) + " " +
                      formatInternetDateTime(event.endDate) + " " + event.timeZone.value_or("-"));
    return found;
  }

  testing::TemporaryFolder folder_;
  fs::path root_;
  FileCalendarStore store_;
  // Gives identifiers that start with "mine/inbox/export", followed by a slash and the UID where a
  // series is named by it.
  const fs::path path_ = root_ / "mine" / "inbox" / "export.ics";
};

std::vector<std::string> without(const std::vector<std::string>& lines, const std::string& id) {
  std::vector<std::string> kept;
  // The space ends the identifier, so removing the lines of ".../a" does not also drop those of
  // ".../ab", and the bare file identifier does not match its series.
  for (const std::string& line : lines)
    if (!line.starts_with(id + " ")) kept.push_back(line);
  return kept;
}

// Used to compare counts of "\r\n" and "\n": they are equal exactly when no line feed stands
// without a carriage return.
std::size_t countOf(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Every series of each generated file, one after the other in a random order, updated (now and
// then into another zone) or removed; a fixed set of seeds, so that a failure repeats.
TEST_F(SeriesPropertyTest, ChangingOneSeriesLeavesEverythingElseAsItWas) {
  constexpr unsigned seeds = 100;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GeneratedFile generated = generate(seed);
    writeFile(path_, generated.text());
    // A generator apart from the one in generate(), so the steps can change without changing the
    // files, and both still follow from the seed.
    std::mt19937 random(seed * 7919);
    std::vector<std::string> order = generated.series;
    std::shuffle(order.begin(), order.end(), random);
    // Which parts must still be in the file byte for byte, and which were rewritten.
    std::vector<bool> kept(generated.parts.size(), true), rewritten(generated.parts.size(), false);
    // The reading that the next step is compared with. It moves on after each step, so a failure
    // points to the step that caused it.
    std::vector<std::string> before = read();
    std::set<std::string> removed;
    // Zones whose blocks may or may not be left: an update writes a series' times in the zone it
    // was read in (for a zone of the file's own, the database's zone of the same rules), and
    // keeps its extra dates only where it stays in its zone.
    std::set<std::string> uncertain;
    // Each step works on the file the previous one left, down to the last readable series.
    for (const std::string& uid : order) {
      std::string id = seriesIdentifier("mine/inbox/export", uid);
      // The file's text is taken before the step, so a failure shows what the store was given.
      SCOPED_TRACE("series \"" + uid + "\" of\n" + fileText(path_).value_or("(none)"));
      // The identifier is built from the UID each time and must still find the series when its
      // siblings have been removed.
      std::optional<Event> event = store_.eventWithIdentifier(id);
      ASSERT_TRUE(event);
      bool remove = random() % 2;
      std::string zoneTo;
      if (remove) {
        // Must take the whole series, overrides and extra dates included: below, no line with this
        // identifier may be left.
        ASSERT_TRUE(store_.removeEvent(*event, Span::futureEvents));
        removed.insert(uid);
      } else {
        event->title = "Changed " + uid;
        // Half of the updates leave `zoneTo` empty, which means that the series stays in its zone.
        if (random() % 2) {
          zoneTo = random() % 2 ? "Asia/Tokyo" : "UTC";
          event->timeZone = zoneTo;
        }
        ASSERT_TRUE(store_.saveEvent(*event, Span::futureEvents));
        // Saving must not give the series another identifier, even when it moves to another zone.
        EXPECT_EQ(event->eventIdentifier, id);
      }
      std::vector<std::string> after = read();
      // Compares whole lines in order, so a sibling whose time shifted because it lost its zone
      // block fails here, even if its own text is intact.
      EXPECT_EQ(without(after, id), without(before, id));
      bool found = false;
      for (const std::string& line : after)
        if (line.starts_with(id + " ")) {
          EXPECT_FALSE(remove) << line;
          // At least one occurrence must carry the new title; the check does not ask it of all of
          // them.
          found = found || line.starts_with(id + " Changed ");
        }
      EXPECT_EQ(found, !remove);

      // The zones named before by the series, and by everything else now.
      std::set<std::string> namedByIt, named;
      for (std::size_t n = 0; n < generated.parts.size(); ++n) {
        Part& part = generated.parts[n];
        if (part.event && part.series == uid) {
          // Collected before the new zone is added below, so this holds what the series named
          // before this step. Master and override both count.
          namedByIt.insert(part.names.begin(), part.names.end());
          if (remove) {
            kept[n] = false;
          } else {
            // Its zones are rewritten too, unless it stays where it was (a zone it moves into
            // is always there).
            rewritten[n] = true;
            uncertain.insert(part.names.begin(), part.names.end());
            // From now on the series counts as a user of the new zone, so removing another series
            // that shares it is not expected to take the block away. UTC has no block to keep.
            if (!zoneTo.empty() && zoneTo != "UTC") part.names.insert(zoneTo);
          }
        }
        // Hidden series are never in `removed`, so the zones they name stay in use to the end.
        if (!part.event || !removed.contains(part.series))
          named.insert(part.names.begin(), part.names.end());
      }
      std::optional<std::string> text = fileText(path_);
      bool othersLeft = false;
      for (std::size_t n = 0; n < generated.parts.size(); ++n) {
        const Part& part = generated.parts[n];
        // A zone block alone does not keep a file. A to-do, a journal, an X- component or an event
        // still there does, hidden series included.
        othersLeft = othersLeft || (part.zone.empty() && (!part.event || kept[n]));
        // A block goes only if the removed series named it and nothing left does. One that nothing
        // named from the start is not in `namedByIt` and stays. After an update the old names
        // still count, so this applies to removals only.
        if (!part.zone.empty() && namedByIt.contains(part.zone) && !named.contains(part.zone))
          kept[n] = false;
      }
      ASSERT_EQ(text.has_value(), othersLeft);
      // Without a file there is no text to search, and by the check above no part that should be
      // in it.
      if (!text) break;
      EXPECT_EQ(text->starts_with(byteOrderMark), generated.mark);
      EXPECT_EQ(countOf(*text, "\r\n"), generated.lineFeeds ? 0 : countOf(*text, "\n"));
      for (std::size_t n = 0; n < generated.parts.size(); ++n) {
        // A series once rewritten no longer has its generated text, so it is judged by what is
        // read, even when it is removed later. Parts that are no zone have an empty `zone`, which
        // `uncertain` never contains.
        if (rewritten[n] || uncertain.contains(generated.parts[n].zone)) continue;
        std::string part = generated.textOf(generated.parts[n]);
        // Checks both ways: a kept part must be there byte for byte, and a dropped one must not
        // be.
        EXPECT_EQ(text->find(part) != std::string::npos, kept[n]) << part;
      }
      if (!zoneTo.empty() && zoneTo != "UTC") {
        EXPECT_NE(text->find("TZID:" + zoneTo), std::string::npos);
      }
      before = after;
    }
  }
}

// `start` and `more` are whole property lines with their CRLF. An empty uid leaves the UID line
// out.
std::string event(const std::string& uid, const std::string& title, const std::string& start,
                  const std::string& more = "") {
  return "BEGIN:VEVENT\r\n" + (uid.empty() ? "" : "UID:" + uid + "\r\n") +
         "DTSTAMP:20250101T000000Z\r\nSUMMARY:" + title + "\r\n" + start + more + "END:VEVENT\r\n";
}

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//Export//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

// Names the same zone as event `a`, so removing `a` must leave the Custom Zone block in place.
const std::string todo =
    "BEGIN:VTODO\r\nUID:todo\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Call back\r\n"
    "DUE;TZID=Custom Zone:20250320T170000\r\nEND:VTODO\r\n";
const std::string journal =
    "BEGIN:VJOURNAL\r\nUID:journal\r\nDTSTAMP:20250101T000000Z\r\nEND:VJOURNAL\r\n";
const std::string busy =
    "BEGIN:VFREEBUSY\r\nUID:busy\r\nDTSTAMP:20250101T000000Z\r\n"
    "FREEBUSY:20250310T080000Z/20250310T090000Z\r\nEND:VFREEBUSY\r\n";
const std::string zoneOne = customZone("Zone One", "+0300");
const std::string zoneTwo = customZone("Zone Two", "-0700");
const std::string custom = customZone("Custom Zone", "+0200");
const std::string alpha = customZone("Alpha", "+0100");
const std::string zeta = customZone("Zeta", "+0530");
const std::string tokyo = databaseZone("Asia/Tokyo");
// As long as the hidden UIDs in generate(), so the store reads no event for it.
const std::string hiddenUid(1100, 'h');

// `s1` and `s2` show the same wall time in zones ten hours apart: 07:00 UTC at +0300 and 17:00 UTC
// at -0700. If their blocks were swapped, the times read would be too.
const std::string s1 = event("s1", "One", "DTSTART;TZID=Zone One:20250310T100000\r\n");
const std::string s2 = event("s2", "Two", "DTSTART;TZID=Zone Two:20250310T100000\r\n");
const std::string a = event("a", "A", "DTSTART;TZID=Custom Zone:20250311T100000\r\n");
const std::string b = event("b", "B", "DTSTART:20250312T100000Z\r\n");

// One change made through the store. An empty id stands for the file's own identifier, which is
// also that of a file's only series.
struct Step {
  std::string id{};    // after "mine/inbox/export", as the host names it
  bool remove = true;  // else: the title "Changed", and `zone` when given
  std::string zone{};
  bool refused = false;
};

struct Case {
  const char* fault = "";
  std::string file{};
  std::vector<Step> steps{};
  std::vector<std::string> reads{};  // identifier (after the file's), title and start, afterwards
  std::vector<std::string> kept{}, gone{};  // texts the file holds, and does not, afterwards
  // When false, the file must be gone, and `kept` and `gone` are not looked at.
  bool exists = true;
};

TEST_F(SeriesPropertyTest, EachFaultOfPairingByPlaceIsGone) {
  // In the RDATE and EXDATE case, `b` runs daily at 10:00 UTC on 12 and 13 March. The EXDATE,
  // 13:00 at +0300, is 10:00 UTC on the 13th and cancels that day; the RDATE, 10:00 at +0200, adds
  // 08:00 UTC on 1 April. Both times come out right only if the two zone blocks outlive `a`.
  const Case cases[] = {
      {.fault = "1: zones listed first (libical hands them out reversed) go with their own series",
       .file = calendar(zoneOne + zoneTwo + s1 + s2),
       .steps = {{.id = "/s1"}},
       .reads = {"/s2 Two 2025-03-10T17:00:00Z"},
       .kept = {zoneTwo, s2},
       .gone = {"Zone One"}},
      {.fault = "1: the same by an update into UTC",
       .file = calendar(zoneOne + zoneTwo + s1 + s2),
       .steps = {{.id = "/s1", .remove = false, .zone = "UTC"}},
       .reads = {"/s1 Changed 2025-03-10T07:00:00Z", "/s2 Two 2025-03-10T17:00:00Z"},
       .kept = {zoneTwo, s2},
       .gone = {"Zone One"}},
      {.fault = "2: a to-do keeps the zone it shares, and its file once every series is gone",
       .file = calendar(custom + a + todo + b),
       .steps = {{.id = "/a"}, {.id = "/b"}},
       .reads = {},
       .kept = {custom, todo},
       .gone = {"UID:a", "UID:b"}},
      {.fault = "2: an RDATE and an EXDATE of another series name a zone too",
       .file = calendar(custom + zoneOne + a +
                        event("b", "B", "DTSTART:20250312T100000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
                              "RDATE;TZID=Custom Zone:20250401T100000\r\n"
                              "EXDATE;TZID=Zone One:20250313T130000\r\n")),
       .steps = {{.id = "/a"}},
       .reads = {"/b B 2025-03-12T10:00:00Z", "/b B 2025-04-01T08:00:00Z"},
       .kept = {custom, zoneOne}},
      {.fault = "3: two events without UID: the read shows one, so removing it is refused",
       .file = calendar(event("", "First", "DTSTART:20250310T100000Z\r\n") +
                        event("", "Second", "DTSTART:20250311T100000Z\r\n")),
       .steps = {{.id = "", .refused = true}},
       .reads = {" First 2025-03-10T10:00:00Z"},
       .kept = {"SUMMARY:First", "SUMMARY:Second"}},
      {.fault = "3: masters that share a UID, in a file of several",
       .file = calendar(event("m", "First", "DTSTART:20250310T100000Z\r\n") + b +
                        event("m", "Second", "DTSTART:20250311T100000Z\r\n")),
       .steps = {{.id = "/m", .refused = true}},
       .reads = {"/m First 2025-03-10T10:00:00Z", "/b B 2025-03-12T10:00:00Z"},
       .kept = {"SUMMARY:First", "SUMMARY:Second"}},
      {.fault = "4: a zone after the events",
       .file = calendar(a + b + custom),
       .steps = {{.id = "/b", .remove = false}, {.id = "/a"}},
       .reads = {"/b Changed 2025-03-12T10:00:00Z"},
       .gone = {"Custom Zone"}},
      {.fault = "4: a zone before each event",
       .file = calendar(zoneOne + s1 + zoneTwo + s2),
       .steps = {{.id = "/s2", .remove = false}, {.id = "/s1", .remove = false}},
       .reads = {"/s1 Changed 2025-03-10T07:00:00Z", "/s2 Changed 2025-03-10T17:00:00Z"}},
      {.fault = "6: the last series left keeps the identifier it was read with",
       .file = calendar(a + custom + b),
       .steps = {{.id = "/a"}, {.id = "/b", .remove = false}},
       .reads = {"/b Changed 2025-03-12T10:00:00Z"},
       .gone = {"Custom Zone"}},
      {.fault = "6: the file's own identifier names none of them then",
       .file = calendar(a + custom + b),
       .steps = {{.id = "/a"}, {.id = ""}},
       .reads = {"/b B 2025-03-12T10:00:00Z"}},
      {.fault = "7: a series without identifier stays unread when its sibling goes",
       .file = calendar(b + event(hiddenUid, "Hidden", "DTSTART:20250313T100000Z\r\n")),
       .steps = {{.id = "/b"}},
       .reads = {},
       .kept = {"SUMMARY:Hidden"}},
      {.fault = "8: the unused zone stays, the removed series' zone goes",
       .file =
           calendar(alpha + zeta + event("a", "A", "DTSTART;TZID=Zeta:20250311T100000\r\n") + b),
       .steps = {{.id = "/a"}},
       .reads = {"/b B 2025-03-12T10:00:00Z"},
       .kept = {alpha},
       .gone = {"Zeta"}},
      {.fault = "8: a series moved into a zone the file holds keeps that zone's block",
       .file = calendar(tokyo + a + custom +
                        event("b", "B", "DTSTART;TZID=Asia/Tokyo:20250312T100000\r\n")),
       .steps = {{.id = "/a", .remove = false, .zone = "Asia/Tokyo"}},
       .reads = {"/a Changed 2025-03-11T08:00:00Z", "/b B 2025-03-12T01:00:00Z"},
       .kept = {tokyo},
       .gone = {"Custom Zone"}},
      {.fault = "9: a file's only series goes alone, its to-dos, journals and free/busy stay",
       .file = calendar(custom + journal + a + busy + todo),
       .steps = {{.id = ""}},
       .reads = {},
       .kept = {custom, journal, busy, todo},
       .gone = {"VEVENT"}},
      {.fault = "9: an update of a file's only series leaves the rest byte for byte",
       .file = calendar(journal + a + custom + todo),
       .steps = {{.id = "", .remove = false}},
       .reads = {" Changed 2025-03-11T08:00:00Z"},
       .kept = {calendar(journal).substr(0, 60), journal, custom, todo}},
      {.fault = "9: the last of several by its series' identifier",
       .file = calendar(a + custom + busy + b),
       .steps = {{.id = "/b"}, {.id = "/a"}},
       .reads = {},
       .kept = {busy},
       .gone = {"VEVENT", "Custom Zone"}},
      {.fault = "the last series goes, and with it the file of nothing else",
       .file = calendar(alpha + a + custom + b),
       .steps = {{.id = "/b"}, {.id = "/a"}},
       .exists = false},
      {.fault = "a byte-order mark is read past and kept",
       .file = std::string(byteOrderMark) + calendar(a + custom),
       .steps = {{.id = "", .remove = false}},
       .reads = {" Changed 2025-03-11T08:00:00Z"},
       .kept = {std::string(byteOrderMark) + "BEGIN:VCALENDAR\r\n"}},
      {.fault = "a byte-order mark before several series",
       .file = std::string(byteOrderMark) + calendar(a + custom + b),
       .steps = {{.id = "/a", .remove = false}, {.id = "/b"}},
       .reads = {"/a Changed 2025-03-11T08:00:00Z"},
       .kept = {std::string(byteOrderMark) + "BEGIN:VCALENDAR\r\n"}},
      {.fault = "a byte-order mark: the file of one series goes",
       .file = std::string(byteOrderMark) + calendar(a + custom),
       .steps = {{.id = ""}},
       .exists = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Overwrites or recreates the one file, so no case sees what an earlier one left.
    writeFile(path_, c.file);
    const std::string file = "mine/inbox/export";
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + step.id);
      Event target;
      // An identifier that finds nothing still goes to the store, on an otherwise blank event. In
      // the case where the file's own identifier names none of its series, that removal must
      // succeed and leave `b` as it was.
      if (std::optional<Event> found = store_.eventWithIdentifier(file + step.id)) target = *found;
      target.eventIdentifier = file + step.id;
      // Needed for the blank event, which has no calendar of its own.
      target.calendar = store_.calendars().front();
      std::string before = fileText(path_).value_or("");
      StoreStatus status = [&] {
        if (step.remove) return store_.removeEvent(target, Span::futureEvents);
        target.title = "Changed";
        if (!step.zone.empty()) target.timeZone = step.zone;
        StoreStatus saved = store_.saveEvent(target, Span::futureEvents);
        if (saved) {
          EXPECT_EQ(target.eventIdentifier, file + step.id);
        }
        return saved;
      }();
      // A step that is not marked as refused must succeed, including a removal that finds nothing
      // to remove.
      EXPECT_EQ(!status, step.refused);
      if (step.refused) {
        EXPECT_EQ(status.error().localizedDescription,
                  "The event's file cannot be read, so it was left unchanged.");
        // Compares the whole text. A file that has gone fails as well, since an absent value
        // equals no string.
        EXPECT_EQ(fileText(path_), before);
      }
    }
    std::vector<std::string> reads;
    // The file's part of the identifier is cut off, so a row reads "/s1 Changed ..." for a series
    // named by UID and " Changed ..." for a file's only one.
    for (const Event& event : store_.events(at("2025-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z")))
      reads.push_back(event.eventIdentifier->substr(file.size()) + " " + event.title.value_or("-") +
                      " " + formatInternetDateTime(event.startDate));
    std::sort(reads.begin(), reads.end());
    std::vector<std::string> expected = c.reads;
    // Both sides are sorted, so the table may list its rows in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reads, expected);
    std::optional<std::string> text = fileText(path_);
    ASSERT_EQ(text.has_value(), c.exists);
    if (!text) continue;
    for (const std::string& kept : c.kept) EXPECT_NE(text->find(kept), std::string::npos) << kept;
    for (const std::string& gone : c.gone) EXPECT_EQ(text->find(gone), std::string::npos) << gone;
    // The files of the table use CRLF throughout, so a spliced series or zone block with bare line
    // feeds would make the counts differ.
    EXPECT_EQ(countOf(*text, "\r\n"), countOf(*text, "\n")) << *text;
  }
}

// Lines ended by LF alone: what is spliced in ends its lines the same way.
TEST_F(SeriesPropertyTest, ASplicedSeriesTakesTheFilesLineEnds) {
  std::string text = calendar(a + custom + b + todo);
  std::erase(text, '\r');
  writeFile(path_, text);
  // Two updates in turn, so the second is spliced into a file the store has already written to.
  for (const std::string id : {"mine/inbox/export/a", "mine/inbox/export/b"}) {
    std::optional<Event> event = store_.eventWithIdentifier(id);
    ASSERT_TRUE(event);
    // With "SUMMARY:" this is 85 characters, over iCalendar's limit of 75 octets to a line. The
    // fold adds a line end inside the property, and it too must be a bare line feed.
    event->title = "A title long enough to be folded by the writer, as a description would be too";
    event->timeZone = "Asia/Tokyo";
    ASSERT_TRUE(store_.saveEvent(*event, Span::futureEvents));
  }
  std::string written = fileText(path_).value_or("");
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;
  // The new zone block is spliced in along with the event, so its lines are checked as well.
  EXPECT_NE(written.find("TZID:Asia/Tokyo\n"), std::string::npos) << written;
  // The to-do is compared without carriage returns, which is how the file held it before the
  // updates.
  std::string kept = todo;
  std::erase(kept, '\r');
  EXPECT_NE(written.find(kept), std::string::npos) << written;
}

}  // namespace
}  // namespace tavori::linux_platform
