#include "native/linux/akonadi/module/akonadi_calls.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/EntityHiddenAttribute>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <Akonadi/ServerManager>
#include <Akonadi/Session>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/Incidence>
#include <KCalendarCore/MemoryCalendar>

#include <algorithm>
#include <tuple>

namespace tavori::akonadi {

std::vector<bool> awaitEach(const std::vector<KJob*>& jobs, int budgetMs) {
  QEventLoop loop;
  std::vector<bool> finished(jobs.size(), false);
  std::size_t left = jobs.size();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i]->setAutoDelete(false);
    QObject::connect(jobs[i], &KJob::result, &loop, [&, i] {
      finished[i] = true;
      if (--left == 0) loop.quit();
    });
  }
  // Akonadi's own jobs start on the event loop and ignore start(); the agent jobs need it.
  for (KJob* job : jobs) job->start();
  QTimer::singleShot(budgetMs, &loop, &QEventLoop::quit);
  if (left > 0) loop.exec();
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!finished[i]) jobs[i]->kill(KJob::Quietly);
  return finished;
}

bool await(const std::vector<KJob*>& jobs, int budgetMs) {
  std::vector<bool> finished = awaitEach(jobs, budgetMs);
  return std::all_of(finished.begin(), finished.end(), [](bool done) { return done; });
}

namespace {

KCalendarCore::Incidence::Ptr eventOf(const Akonadi::Item& item) {
  if (!item.hasPayload<KCalendarCore::Incidence::Ptr>()) return {};
  auto incidence = item.payload<KCalendarCore::Incidence::Ptr>();
  if (!incidence || incidence->type() != KCalendarCore::IncidenceBase::TypeEvent) return {};
  return incidence;
}

/// A calendar file that the ical resource reads from a web address is a subscription: the
/// platform reports such calendars apart, and they take no changes.
bool isSubscription(const Akonadi::Collection& collection, const QString& agentType) {
  if (agentType != QLatin1String("akonadi_ical_resource")) return false;
  QString scheme = QUrl(collection.remoteId()).scheme();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("webcal") || scheme == QLatin1String("webcals");
}

}  // namespace

QDBusMessage busCall(const QString& service, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& arguments, int budgetMs) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call, QDBus::Block, budgetMs);
}

QString eventUid(const Akonadi::Item& item) {
  KCalendarCore::Incidence::Ptr event = eventOf(item);
  return event ? event->uid() : QString();
}

QByteArray calendarText(const QVector<Akonadi::Item>& items) {
  auto calendar = KCalendarCore::MemoryCalendar::Ptr::create(QTimeZone::utc());
  for (const Akonadi::Item& item : items)
    if (KCalendarCore::Incidence::Ptr event = eventOf(item))
      calendar->addIncidence(KCalendarCore::Incidence::Ptr(event->clone()));
  KCalendarCore::ICalFormat format;
  return format.toString(calendar).toUtf8();
}

}  // namespace tavori::akonadi

using namespace tavori::akonadi;

void TavoriDesktopStore::serve() {
  // Qt keeps these for the life of its application object, which is the life of the thread.
  static int argc = 1;
  static char name[] = "TavoriNative";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return !tasks.empty(); });
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    if (!task) return;  // closed
    task();
  }
}

const std::vector<Listed>& TavoriDesktopStore::collections(const QString& mimeType) {
  auto known = listed.find(mimeType);
  if (known != listed.end()) return known->second;
  std::vector<Listed>& found = listed[mimeType];
  auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                              Akonadi::CollectionFetchJob::Recursive);
  job->fetchScope().setContentMimeTypes({mimeType});
  job->fetchScope().setListFilter(Akonadi::CollectionFetchScope::Enabled);
  if (await({job}, listBudgetMs) && !job->error()) {
    for (const Akonadi::Collection& collection : job->collections()) {
      if (!collection.contentMimeTypes().contains(mimeType) || collection.isVirtual() ||
          collection.hasAttribute<Akonadi::EntityHiddenAttribute>())
        continue;
      const Agent& resource = agent(collection.resource());
      Listed entry{collection, collection.displayName(),
                   resource.name.isEmpty() ? collection.resource() : resource.name, resource.type};
      entry.subscribed = isSubscription(collection, entry.agentType);
      found.push_back(std::move(entry));
    }
  }
  delete job;
  // By account, then title, so that the order does not depend on the order in which the
  // collections were made.
  std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
    return std::tuple(a.accountTitle, a.title, a.collection.id()) <
           std::tuple(b.accountTitle, b.title, b.collection.id());
  });
  return found;
}

const Listed* TavoriDesktopStore::collection(const QString& mimeType, Akonadi::Collection::Id id) {
  for (const Listed& entry : collections(mimeType))
    if (entry.collection.id() == id) return &entry;
  return nullptr;
}

Contents tavori::akonadi::fetchItems(const std::vector<Akonadi::Collection>& collections) {
  // All at once, each on a session of its own: a session runs its jobs one after another, so
  // a resource that never delivers would hold up every collection after its own. However many
  // accounts are offline, they cost one budget together.
  std::vector<KJob*> jobs;
  std::vector<Akonadi::Session*> sessions;
  for (const Akonadi::Collection& collection : collections) {
    sessions.push_back(new Akonadi::Session("tavori-read-" + QByteArray::number(collection.id())));
    auto* job = new Akonadi::ItemFetchJob(collection, sessions.back());
    job->fetchScope().fetchFullPayload();
    job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::None);
    jobs.push_back(job);
  }
  std::vector<bool> finished = awaitEach(jobs, readBudgetMs);
  Contents found;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto* job = static_cast<Akonadi::ItemFetchJob*>(jobs[i]);
    if (finished[i] && !job->error()) found[collections[i].id()] = job->items();
    delete job;
    delete sessions[i];
  }
  return found;
}

const Contents& TavoriDesktopStore::contents(const QString& mimeType) {
  auto known = fetched.find(mimeType);
  if (known != fetched.end()) return known->second;
  std::vector<Akonadi::Collection> all;
  for (const Listed& entry : collections(mimeType)) all.push_back(entry.collection);
  return fetched[mimeType] = fetchItems(all);
}

Series TavoriDesktopStore::series(const Akonadi::Collection& collection, const QString& uid) {
  // The module gives every item it writes its UID as its GID, so the mirror's own events are
  // found without reading the whole calendar; items other programs or a resource's files
  // brought in may carry none, and are found among the calendar's items.
  // The server looks a GID up in every collection, whatever collection the job names: only
  // the items of this one are the series.
  Akonadi::Item probe;
  probe.setGid(uid);
  auto* job = new Akonadi::ItemFetchJob(probe);
  job->setCollection(collection);
  job->fetchScope().fetchFullPayload();
  job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
  QVector<Akonadi::Item> found;
  if (await({job}, changeBudgetMs) && !job->error())
    for (const Akonadi::Item& item : job->items())
      if (item.parentCollection().id() == collection.id() && eventUid(item) == uid)
        found.push_back(item);
  delete job;
  bool hasSeries = std::any_of(found.begin(), found.end(), [](const Akonadi::Item& item) {
    return !item.payload<KCalendarCore::Incidence::Ptr>()->hasRecurrenceId();
  });
  if (hasSeries) return found;
  found.clear();
  // This calendar alone, unless a read of this run has fetched them all already.
  auto known = fetched.find(eventMimeType);
  Contents own = known == fetched.end() ? fetchItems({collection}) : Contents();
  const Contents& all = known == fetched.end() ? own : known->second;
  auto items = all.find(collection.id());
  if (items == all.end()) return std::nullopt;
  for (const Akonadi::Item& item : items->second)
    if (eventUid(item) == uid) found.push_back(item);
  return found;
}

const Agent& TavoriDesktopStore::agent(const QString& identifier) {
  auto known = agents.find(identifier);
  if (known != agents.end()) return known->second;
  Agent& found = agents[identifier];
  auto ask = [&](const char* method) -> std::optional<QString> {
    if (!controlAnswers) return std::nullopt;
    QDBusMessage reply = busCall(
        Akonadi::ServerManager::serviceName(Akonadi::ServerManager::Control),
        QStringLiteral("/AgentManager"), QStringLiteral("org.freedesktop.Akonadi.AgentManager"),
        QLatin1String(method), {identifier}, listBudgetMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      return reply.arguments().first().toString();
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
      controlAnswers = false;
    return std::nullopt;
  };
  std::optional<QString> type = ask("agentInstanceType");
  std::optional<QString> name = type ? ask("agentInstanceName") : std::nullopt;
  if (type && name) found = {*name, *type};
  return found;
}

void TavoriDesktopStore::forget() {
  listed.clear();
  fetched.clear();
}
