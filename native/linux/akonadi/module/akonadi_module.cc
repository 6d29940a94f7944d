// The Akonadi module: KDE's shared store reached with its Qt client libraries, everything handed
// to the helper as text (desktop_module.h): events as KCalendarCore writes them, cards as KContacts
// writes vCard 3.0. The module's thread and the deadline of every job are in akonadi_calls.h.
//
// Akonadi's job errors are worded for developers ("Item query returned empty result set"), so no
// text of theirs reaches the host: the helper words every failure.
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QStandardPaths>

#include <Akonadi/AgentInstanceCreateJob>
#include <Akonadi/AgentManager>
#include <Akonadi/CollectionCreateJob>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/ItemCreateJob>
#include <Akonadi/ItemDeleteJob>
#include <Akonadi/ItemModifyJob>
#include <Akonadi/ResourceSynchronizationJob>
#include <Akonadi/ServerManager>
#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <KContacts/Addressee>
#include <KContacts/VCardConverter>

#include <map>
#include <optional>

#include "native/linux/akonadi/module/akonadi_calls.h"

namespace {

using namespace tavori::akonadi;
using Akonadi::Collection;
using Akonadi::Item;

/// The resources that keep their calendars in files on this computer.
bool isLocalResource(const QString& agentType) {
  return agentType == QLatin1String("akonadi_ical_resource") ||
         agentType == QLatin1String("akonadi_icaldir_resource");
}

/// The listed calendar that `uid` names (a collection's id in decimal, as calendars() gives it),
/// or null.
const Listed* calendarNamed(TavoriDesktopStore* store, const char* uid) {
  bool ok = false;
  Collection::Id id = QByteArray(uid).toLongLong(&ok);
  if (!ok || id <= 0 || QByteArray::number(id) != uid) return nullptr;
  return store->collection(eventMimeType, id);
}

/// Whether every item change the product calendar needs is allowed.
bool takesChanges(const Collection& collection) {
  constexpr auto needed =
      Collection::CanCreateItem | Collection::CanChangeItem | Collection::CanDeleteItem;
  return (collection.rights() & needed) == needed;
}

void stop(TavoriDesktopStore* store) {
  {
    std::lock_guard<std::mutex> lock(store->mutex);
    store->tasks.emplace_back();
  }
  store->wake.notify_one();
  store->thread.join();
  delete store;
}

TavoriDesktopStore* open(unsigned timeoutMs) {
  // The helper writes nothing to standard error: Qt's and KDE's messages all pass through here.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  auto* store = new TavoriDesktopStore;
  store->thread = std::thread([store] { store->serve(); });
  // Asked of the bus itself, which never starts a service for this question: a user who does
  // not run Akonadi never gets its server started by the helper. Then the server and its control
  // process must answer: Akonadi's client library asks both before its first job, each call
  // with Qt's own deadline of 25 seconds, so a stalled one would hold the run for minutes.
  bool running = store->call([timeoutMs] {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    bus->setTimeout(static_cast<int>(timeoutMs));
    QString server = Akonadi::ServerManager::serviceName(Akonadi::ServerManager::Server);
    QDBusReply<bool> registered = bus->isServiceRegistered(server);
    if (!registered.isValid() || !registered.value()) return false;
    for (const QString& service :
         {server, Akonadi::ServerManager::serviceName(Akonadi::ServerManager::Control)}) {
      QDBusMessage answer =
          busCall(service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                  QStringLiteral("Ping"), {}, static_cast<int>(timeoutMs));
      if (answer.type() != QDBusMessage::ReplyMessage) return false;
    }
    return true;
  });
  if (!running) {
    stop(store);
    return nullptr;
  }
  return store;
}

void close(TavoriDesktopStore* store) {
  if (store) stop(store);
}

void calendars(TavoriDesktopStore* store, TavoriDesktopCalendarVisit visit, void* context) {
  store->call([&] {
    for (const Listed& entry : store->collections(eventMimeType)) {
      QByteArray uid = QByteArray::number(entry.collection.id());
      QByteArray title = entry.title.toUtf8(), account = entry.collection.resource().toUtf8();
      QByteArray accountTitle = entry.accountTitle.toUtf8(), type = entry.agentType.toUtf8();
      TavoriDesktopCalendar calendar{
          .uid = uid.constData(),
          .title = title.constData(),
          .accountUid = account.constData(),
          .accountTitle = accountTitle.constData(),
          .backend = type.constData(),
          .accountKind = entry.subscribed ? "subscription" : "",
          .readOnly = !takesChanges(entry.collection),
          // Akonadi keeps no default calendar (KOrganizer's is a setting of its own): the first
          // that takes changes is.
          .isDefault = 0,
      };
      visit(context, &calendar);
    }
  });
}

int cards(TavoriDesktopStore* store, TavoriDesktopTextVisit visit, void* context) {
  return store->call([&] {
    const auto& contents = store->contents(contactMimeType);
    KContacts::VCardConverter converter;
    int outcome = 1;
    for (const Listed& entry : store->collections(contactMimeType)) {
      auto items = contents.find(entry.collection.id());
      if (items == contents.end()) {
        outcome = TAVORI_STORE_TIMED_OUT;
        continue;
      }
      for (const Item& item : items->second) {
        if (!item.hasPayload<KContacts::Addressee>()) continue;  // a contact group
        QByteArray text = converter.exportVCard(item.payload<KContacts::Addressee>(),
                                                KContacts::VCardConverter::v3_0);
        visit(context, text.constData(), static_cast<size_t>(text.size()));
      }
    }
    return outcome;
  });
}

int events(TavoriDesktopStore* store, const char* uid, int64_t, int64_t,
           TavoriDesktopEventVisit visit, void* context) {
  // Akonadi answers no query by time: every event of the calendar goes to the helper's reader,
  // which looks at each one's dates before it parses the rest.
  return store->call([&] {
    const Listed* owner = calendarNamed(store, uid);
    if (!owner) return TAVORI_STORE_GONE;
    const auto& contents = store->contents(eventMimeType);
    auto items = contents.find(owner->collection.id());
    if (items == contents.end()) return TAVORI_STORE_TIMED_OUT;
    std::map<QString, QVector<Item>> bySeries;
    for (const Item& item : items->second)
      if (QString series = eventUid(item); !series.isEmpty()) bySeries[series].push_back(item);
    for (const auto& [series, members] : bySeries) {
      QByteArray text = calendarText(members);
      visit(context, series.toUtf8().constData(), text.constData(),
            static_cast<size_t>(text.size()));
    }
    return 1;
  });
}

int event(TavoriDesktopStore* store, const char* uid, const char* eventUid,
          TavoriDesktopTextVisit visit, void* context) {
  return store->call([&] {
    const Listed* owner = calendarNamed(store, uid);
    if (!owner) return TAVORI_STORE_GONE;
    Series items = store->series(owner->collection, QString::fromUtf8(eventUid));
    if (!items) return TAVORI_STORE_TIMED_OUT;
    if (items->isEmpty()) return 0;
    QByteArray text = calendarText(*items);
    visit(context, text.constData(), static_cast<size_t>(text.size()));
    return 1;
  });
}

/// The collections at the top of resource `account`.
Collection::List topCollections(const QString& account) {
  auto* job =
      new Akonadi::CollectionFetchJob(Collection::root(), Akonadi::CollectionFetchJob::FirstLevel);
  job->fetchScope().setResource(account);
  Collection::List found;
  if (await({job}, listBudgetMs) && !job->error()) found = job->collections();
  delete job;
  return found;
}

/// A folder of its own for the files of a calendar the module makes, in the user's data folder.
std::optional<QString> freshFolder() {
  QDir data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  for (int n = 1; n < 100; ++n) {
    QString name = n == 1 ? QStringLiteral("tavori/akonadi-calendar")
                          : QStringLiteral("tavori/akonadi-calendar-%1").arg(n);
    if (data.exists(name)) continue;
    if (!data.mkpath(name)) return std::nullopt;
    QFile::setPermissions(data.filePath(name),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return data.filePath(name);
  }
  return std::nullopt;
}

/// A new iCalendar-folder resource named `title` over `folder`, whose one collection is the new
/// calendar.
std::optional<Collection> folderResource(const QString& folder, const QString& title) {
  auto* create = new Akonadi::AgentInstanceCreateJob(QStringLiteral("akonadi_icaldir_resource"));
  bool made = await({create}, resourceBudgetMs) && !create->error();
  Akonadi::AgentInstance agent = create->instance();
  delete create;
  if (!made || !agent.isValid()) return std::nullopt;
  QString service = Akonadi::ServerManager::agentServiceName(Akonadi::ServerManager::Resource,
                                                             agent.identifier());
  auto set = [&](const char* method, const QVariantList& arguments) {
    return busCall(service, QStringLiteral("/Settings"), QString(), QLatin1String(method),
                   arguments, changeBudgetMs)
               .type() == QDBusMessage::ReplyMessage;
  };
  bool configured = set("setPath", {folder}) && set("save", {});
  std::optional<Collection> calendar;
  if (configured) {
    agent.setName(title);
    agent.reconfigure();
    auto* sync = new Akonadi::ResourceSynchronizationJob(agent);
    sync->setCollectionTreeOnly(true);
    if (await({sync}, resourceBudgetMs) && !sync->error()) {
      Collection::List top = topCollections(agent.identifier());
      if (!top.isEmpty()) calendar = top.first();
    }
    delete sync;
  }
  // Half made, it would hold no calendar and yet show in the desktop's settings.
  if (!calendar) Akonadi::AgentManager::self()->removeInstance(agent);
  return calendar;
}

std::optional<Collection> newFolderResource(const QString& title) {
  std::optional<QString> folder = freshFolder();
  if (!folder) return std::nullopt;
  std::optional<Collection> calendar = folderResource(*folder, title);
  // The folder was made for this resource alone: without it, it would only hold the next
  // attempt's folder name.
  if (!calendar) QDir(*folder).removeRecursively();
  return calendar;
}

int createCalendar(TavoriDesktopStore* store, const char* accountUid, const char* title,
                   TavoriDesktopTextVisit visit, void* context) {
  return store->call([&] {
    QString account = QString::fromUtf8(accountUid), name = QString::fromUtf8(title);
    QString agentType = store->agent(account).type;
    if (agentType.isEmpty()) return TAVORI_STORE_GONE;
    std::optional<Collection> created;
    Collection::List top = topCollections(account);
    if (!top.isEmpty() && (top.first().rights() & Collection::CanCreateCollection)) {
      Collection calendar;
      calendar.setParentCollection(top.first());
      calendar.setName(name);
      calendar.setContentMimeTypes({eventMimeType});
      auto* job = new Akonadi::CollectionCreateJob(calendar);
      if (await({job}, changeBudgetMs) && !job->error()) created = job->collection();
      delete job;
    } else if (isLocalResource(agentType)) {
      // A calendar file (or folder) holds one calendar: a second one, where the user sees it
      // beside the first, is a folder resource of its own.
      created = newFolderResource(name);
    }
    store->forget();
    if (!created) return TAVORI_STORE_FAILED;
    QByteArray uid = QByteArray::number(created->id());
    visit(context, uid.constData(), static_cast<size_t>(uid.size()));
    return 1;
  });
}

/// A new item of `incidence`, known by its UID (series()).
Item itemOf(const KCalendarCore::Incidence::Ptr& incidence) {
  Item item(incidence->mimeType());
  item.setGid(incidence->uid());
  item.setPayload<KCalendarCore::Incidence::Ptr>(incidence);
  return item;
}

/// Runs `jobs` (deleting them): 1, or how they failed.
int outcomeOf(const std::vector<KJob*>& jobs, int budgetMs) {
  std::vector<bool> finished = awaitEach(jobs, budgetMs);
  int outcome = 1;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!finished[i]) outcome = TAVORI_STORE_TIMED_OUT;
    else if (jobs[i]->error() && outcome == 1) outcome = TAVORI_STORE_FAILED;
    delete jobs[i];
  }
  return outcome;
}

int saveEvent(TavoriDesktopStore* store, const char* uid, const char* text, int create,
              TavoriDesktopTextVisit, void*) {
  return store->call([&] {
    const Listed* owner = calendarNamed(store, uid);
    if (!owner) return TAVORI_STORE_GONE;
    Collection collection = owner->collection;
    auto calendar = KCalendarCore::MemoryCalendar::Ptr::create(QTimeZone::utc());
    KCalendarCore::ICalFormat format;
    if (!format.fromRawString(calendar, QByteArray(text))) return TAVORI_STORE_FAILED;
    KCalendarCore::Event::List members = calendar->rawEvents();
    if (members.isEmpty()) return TAVORI_STORE_FAILED;
    std::vector<KJob*> jobs;
    if (create) {
      for (const auto& member : members)
        jobs.push_back(new Akonadi::ItemCreateJob(itemOf(member), collection));
    } else {
      Series existing = store->series(collection, members.first()->uid());
      if (!existing) return TAVORI_STORE_TIMED_OUT;
      // Each item keeps its id where the series keeps the occurrence (the series itself, or an
      // overridden occurrence by its RECURRENCE-ID); what the new text no longer holds goes.
      QVector<Item> left = *existing;
      for (const auto& member : members) {
        auto same = std::find_if(left.begin(), left.end(), [&](const Item& item) {
          return item.payload<KCalendarCore::Incidence::Ptr>()->recurrenceId() ==
                 member->recurrenceId();
        });
        if (same == left.end()) {
          jobs.push_back(new Akonadi::ItemCreateJob(itemOf(member), collection));
          continue;
        }
        Item changed = *same;
        changed.setGid(member->uid());
        changed.setPayload<KCalendarCore::Incidence::Ptr>(member);
        jobs.push_back(new Akonadi::ItemModifyJob(changed));
        left.erase(same);
      }
      if (!left.isEmpty()) jobs.push_back(new Akonadi::ItemDeleteJob(left));
    }
    int outcome = outcomeOf(jobs, changeBudgetMs);
    store->fetched.clear();
    return outcome;
  });
}

int removeEvent(TavoriDesktopStore* store, const char* uid, const char* eventUid,
                TavoriDesktopTextVisit, void*) {
  return store->call([&] {
    const Listed* owner = calendarNamed(store, uid);
    if (!owner) return TAVORI_STORE_GONE;
    Series items = store->series(owner->collection, QString::fromUtf8(eventUid));
    if (!items) return TAVORI_STORE_TIMED_OUT;
    if (items->isEmpty()) return 1;  // already gone
    int outcome = outcomeOf({new Akonadi::ItemDeleteJob(*items)}, changeBudgetMs);
    store->fetched.clear();
    return outcome;
  });
}

constexpr TavoriDesktopStoreApi api{TAVORI_DESKTOP_STORE_VERSION,
                                    open,
                                    close,
                                    calendars,
                                    cards,
                                    events,
                                    event,
                                    createCalendar,
                                    saveEvent,
                                    removeEvent};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TavoriDesktopStoreApi*
tavori_desktop_store_api(void) {
  return &api;
}
