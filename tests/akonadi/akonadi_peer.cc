// A second Akonadi client beside the helper, as KOrganizer or KAddressBook would be: it sets
// resources up, lists what the server holds and reads items back, for the tests of the Akonadi
// store (akonadi_store_test.py) and as the floor of its benchmark (bench/akonadi_bench.py).
//
//   akonadi_peer add-resource TYPE PATH NAME [read-only]
//       {"collection":ID,"resource":"akonadi_icaldir_resource_0"}: a new instance of TYPE over
//       the folder or file PATH, named NAME, synchronized (collections and items) before it
//       answers; its root collection is the one it made.
//   akonadi_peer remove-resource ID
//       {"removed":"ID"}, once the server holds none of its collections any more.
//   akonadi_peer collections
//       {"collections":[{"displayName","id","mimeTypes","name","parent","resource","rights"}],
//        "resources":[{"id","name","online","type"}]}
//   akonadi_peer set-rights COLLECTION [RIGHT…]
//       {"collection":ID,"rights":[…]}: the collection's rights made exactly these (names as
//       "collections" lists them), as a resource whose account's permissions changed would.
//   akonadi_peer items COLLECTION [cached]
//       {"items":[{"id","mimeType","payload","remoteId"}]}: each item with its payload as the
//       serializer stores it; with "cached", only what the server holds without asking the
//       resource (a payload it would have to fetch is null).
//   akonadi_peer event COLLECTION UID
//       {"alarms":[seconds…],"end","location","rrule","start","summary","tzid"}: the event of
//       that UID (its series, not an override) as KCalendarCore reads it, or null.
//   akonadi_peer fetch COLLECTION
//       {"bytes":N,"count":N,"seconds":S}: every item with its full payload, each made into
//       text as the helper's module makes it (iCalendar by KCalendarCore, vCard 3.0 by
//       KContacts).
//
// Every job and every D-Bus call has a deadline: a resource that never answers makes the peer
// fail with {"error":…} and exit 1 instead of hanging its test. Qt's and Akonadi's log messages
// go to standard error; the reply alone is on standard output.
#include <Akonadi/AgentInstanceCreateJob>
#include <Akonadi/AgentManager>
#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/CollectionModifyJob>
#include <Akonadi/Item>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <Akonadi/ResourceSynchronizationJob>
#include <Akonadi/ServerManager>
#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/Incidence>
#include <KContacts/Addressee>
#include <KContacts/VCardConverter>
#include <KJob>
#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Listing and settings answer at once on a healthy server; a synchronization reads every file
// of the resource (5,000 of them for the benchmark), a fetch may have the resource read each.
constexpr auto listingBound = 10s;
constexpr auto settingsBound = 10s;
constexpr auto syncBound = 180s;
constexpr auto fetchBound = 120s;
constexpr auto removalBound = 30s;

struct Failure {
  QString text;
};

int reply(const QJsonObject& object) {
  const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int fail(const QString& text) {
  reply({{QStringLiteral("error"), text}});
  return 1;
}

/// Runs a job to its end or its deadline; a job past its deadline is killed and fails.
void finish(KJob* job, std::chrono::milliseconds bound, const char* what) {
  QTimer::singleShot(bound, job, [job] { job->kill(KJob::EmitResult); });
  if (!job->exec())
    throw Failure{QStringLiteral("%1: %2").arg(QLatin1String(what), job->errorString())};
}

void callSettings(QDBusInterface& settings, const QString& method, const QVariantList& arguments) {
  QDBusMessage answer = settings.callWithArgumentList(QDBus::Block, method, arguments);
  if (answer.type() == QDBusMessage::ErrorMessage)
    throw Failure{QStringLiteral("%1: %2").arg(method, answer.errorMessage())};
}

Akonadi::Collection::Id collectionArgument(const char* text) {
  bool number = false;
  const Akonadi::Collection::Id id = QString::fromUtf8(text).toLongLong(&number);
  if (!number || id <= 0) throw Failure{QStringLiteral("not a collection id: %1").arg(text)};
  return id;
}

using Right = std::pair<Akonadi::Collection::Right, const char*>;
constexpr Right rightNames[] = {
    {Akonadi::Collection::CanChangeItem, "changeItem"},
    {Akonadi::Collection::CanCreateItem, "createItem"},
    {Akonadi::Collection::CanDeleteItem, "deleteItem"},
    {Akonadi::Collection::CanChangeCollection, "changeCollection"},
    {Akonadi::Collection::CanCreateCollection, "createCollection"},
    {Akonadi::Collection::CanDeleteCollection, "deleteCollection"},
    {Akonadi::Collection::CanLinkItem, "linkItem"},
    {Akonadi::Collection::CanUnlinkItem, "unlinkItem"},
};

QJsonArray namesOf(Akonadi::Collection::Rights rights) {
  QJsonArray held;
  for (const auto& [right, name] : rightNames)
    if (rights & right) held.append(QLatin1String(name));
  return held;
}

Akonadi::Collection::Rights rightsNamed(const QStringList& names) {
  Akonadi::Collection::Rights rights = Akonadi::Collection::ReadOnly;
  for (const QString& name : names) {
    const auto* found =
        std::find_if(std::begin(rightNames), std::end(rightNames),
                     [&name](const Right& right) { return name == QLatin1String(right.second); });
    if (found == std::end(rightNames)) throw Failure{QStringLiteral("no right %1").arg(name)};
    rights |= found->first;
  }
  return rights;
}

Akonadi::Collection::List resourceCollections(const QString& resource) {
  auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                              Akonadi::CollectionFetchJob::FirstLevel);
  job->fetchScope().setResource(resource);
  finish(job, listingBound, "listing the resource's collections");
  return job->collections();
}

int addResource(const QString& type, const QString& path, const QString& name, bool readOnly) {
  auto* create = new Akonadi::AgentInstanceCreateJob(type);
  finish(create, settingsBound, "creating the resource");
  Akonadi::AgentInstance agent = create->instance();

  // The directory resources keep their folder in settings of their own, reached on the bus.
  QDBusInterface settings(Akonadi::ServerManager::agentServiceName(Akonadi::ServerManager::Resource,
                                                                   agent.identifier()),
                          QStringLiteral("/Settings"));
  settings.setTimeout(static_cast<int>(std::chrono::milliseconds(settingsBound).count()));
  if (!settings.isValid())
    throw Failure{
        QStringLiteral("the resource's settings: %1").arg(settings.lastError().message())};
  callSettings(settings, QStringLiteral("setPath"), {path});
  if (readOnly) callSettings(settings, QStringLiteral("setReadOnly"), {true});
  callSettings(settings, QStringLiteral("save"), {});
  agent.setName(name);
  agent.reconfigure();

  auto* sync = new Akonadi::ResourceSynchronizationJob(agent);
  sync->setCollectionTreeOnly(false);
  finish(sync, syncBound, "synchronizing the resource");

  const Akonadi::Collection::List roots = resourceCollections(agent.identifier());
  if (roots.isEmpty()) throw Failure{QStringLiteral("the resource made no collection")};
  return reply({{QStringLiteral("resource"), agent.identifier()},
                {QStringLiteral("collection"), roots.first().id()}});
}

int removeResource(const QString& identifier) {
  const Akonadi::AgentInstance agent = Akonadi::AgentManager::self()->instance(identifier);
  if (!agent.isValid()) throw Failure{QStringLiteral("no resource %1").arg(identifier)};
  Akonadi::AgentManager::self()->removeInstance(agent);
  // The server drops the resource's collections after the agent is gone: answered only then, so
  // that what the caller lists next no longer holds them.
  QElapsedTimer clock;
  clock.start();
  const auto held = [&identifier] {
    auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                Akonadi::CollectionFetchJob::FirstLevel);
    finish(job, listingBound, "listing the collections");
    const Akonadi::Collection::List roots = job->collections();
    return std::any_of(roots.begin(), roots.end(), [&identifier](const auto& collection) {
      return collection.resource() == identifier;
    });
  };
  while (held()) {
    if (clock.elapsed() > std::chrono::milliseconds(removalBound).count())
      throw Failure{QStringLiteral("the collections of %1 stayed").arg(identifier)};
    QEventLoop pause;
    QTimer::singleShot(100ms, &pause, &QEventLoop::quit);
    pause.exec();
  }
  return reply({{QStringLiteral("removed"), identifier}});
}

int setRights(Akonadi::Collection::Id id, const QStringList& names) {
  Akonadi::Collection collection(id);
  collection.setRights(rightsNamed(names));
  finish(new Akonadi::CollectionModifyJob(collection), listingBound, "changing the rights");
  return reply({{QStringLiteral("collection"), id},
                {QStringLiteral("rights"), namesOf(collection.rights())}});
}

int collections() {
  auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                              Akonadi::CollectionFetchJob::Recursive);
  finish(job, listingBound, "listing the collections");
  QJsonArray listed;
  for (const Akonadi::Collection& collection : job->collections()) {
    listed.append(QJsonObject{
        {QStringLiteral("id"), collection.id()},
        {QStringLiteral("name"), collection.name()},
        {QStringLiteral("displayName"), collection.displayName()},
        {QStringLiteral("resource"), collection.resource()},
        {QStringLiteral("parent"), collection.parentCollection().id()},
        {QStringLiteral("rights"), namesOf(collection.rights())},
        {QStringLiteral("mimeTypes"), QJsonArray::fromStringList(collection.contentMimeTypes())},
    });
  }
  QJsonArray resources;
  for (const Akonadi::AgentInstance& agent : Akonadi::AgentManager::self()->instances()) {
    if (!agent.type().capabilities().contains(QLatin1String("Resource"))) continue;
    resources.append(QJsonObject{
        {QStringLiteral("id"), agent.identifier()},
        {QStringLiteral("name"), agent.name()},
        {QStringLiteral("type"), agent.type().identifier()},
        {QStringLiteral("online"), agent.isOnline()},
    });
  }
  return reply({{QStringLiteral("collections"), listed}, {QStringLiteral("resources"), resources}});
}

Akonadi::Item::List fetchItems(Akonadi::Collection::Id collection, bool cachedOnly) {
  auto* job = new Akonadi::ItemFetchJob(Akonadi::Collection(collection));
  job->fetchScope().fetchFullPayload();
  job->fetchScope().setCacheOnly(cachedOnly);
  finish(job, cachedOnly ? listingBound : fetchBound, "fetching the items");
  return job->items();
}

int items(Akonadi::Collection::Id collection, bool cachedOnly) {
  QJsonArray listed;
  for (const Akonadi::Item& item : fetchItems(collection, cachedOnly)) {
    listed.append(QJsonObject{
        {QStringLiteral("id"), item.id()},
        {QStringLiteral("remoteId"), item.remoteId()},
        {QStringLiteral("mimeType"), item.mimeType()},
        {QStringLiteral("payload"),
         item.hasPayload() ? QJsonValue(QString::fromUtf8(item.payloadData())) : QJsonValue()},
    });
  }
  return reply({{QStringLiteral("items"), listed}});
}

/// A rule as its RRULE line holds it ("FREQ=WEEKLY;COUNT=4;BYDAY=TU"): KCalendarCore writes
/// the whole line.
QString ruleText(QString line) {
  line = line.trimmed();
  if (line.startsWith(QLatin1String("RRULE:"))) line.remove(0, 6);
  return line;
}

int event(Akonadi::Collection::Id collection, const QString& uid) {
  for (const Akonadi::Item& item : fetchItems(collection, false)) {
    if (!item.hasPayload<KCalendarCore::Event::Ptr>()) continue;
    const auto found = item.payload<KCalendarCore::Event::Ptr>();
    if (found->uid() != uid || found->hasRecurrenceId()) continue;
    const auto stamp = [](const QDateTime& time) {
      return time.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    };
    QJsonArray alarms;
    for (const KCalendarCore::Alarm::Ptr& alarm : found->alarms())
      alarms.append(alarm->startOffset().asSeconds());
    KCalendarCore::ICalFormat format;
    KCalendarCore::RecurrenceRule* rule =
        found->recurs() ? found->recurrence()->defaultRRuleConst() : nullptr;
    return reply({
        {QStringLiteral("summary"), found->summary()},
        {QStringLiteral("location"), found->location()},
        {QStringLiteral("tzid"), QString::fromUtf8(found->dtStart().timeZone().id())},
        {QStringLiteral("start"), stamp(found->dtStart())},
        {QStringLiteral("end"), stamp(found->dtEnd())},
        {QStringLiteral("rrule"),
         rule ? QJsonValue(ruleText(format.toString(rule))) : QJsonValue()},
        {QStringLiteral("alarms"), alarms},
    });
  }
  const QByteArray none = "null\n";
  std::fwrite(none.constData(), 1, static_cast<size_t>(none.size()), stdout);
  return 0;
}

/// The text the helper's module is handed for an item: what the benchmark compares against.
std::optional<QByteArray> itemText(const Akonadi::Item& item) {
  if (item.hasPayload<KCalendarCore::Incidence::Ptr>()) {
    KCalendarCore::ICalFormat format;
    return format.toICalString(item.payload<KCalendarCore::Incidence::Ptr>()).toUtf8();
  }
  if (item.hasPayload<KContacts::Addressee>()) {
    KContacts::VCardConverter converter;
    return converter.exportVCard(item.payload<KContacts::Addressee>(),
                                 KContacts::VCardConverter::v3_0);
  }
  return std::nullopt;
}

int fetch(Akonadi::Collection::Id collection) {
  QElapsedTimer clock;
  clock.start();
  qint64 count = 0;
  qint64 bytes = 0;
  for (const Akonadi::Item& item : fetchItems(collection, false)) {
    if (std::optional<QByteArray> text = itemText(item)) {
      ++count;
      bytes += text->size();
    }
  }
  return reply({{QStringLiteral("count"), count},
                {QStringLiteral("bytes"), bytes},
                {QStringLiteral("seconds"), static_cast<double>(clock.nsecsElapsed()) / 1e9}});
}

int run(const QStringList& words) {
  const QString command = words.value(0);
  if (command == QLatin1String("add-resource") && (words.size() == 4 || words.size() == 5))
    return addResource(words[1], words[2], words[3],
                       words.size() == 5 && words[4] == QLatin1String("read-only"));
  if (command == QLatin1String("remove-resource") && words.size() == 2)
    return removeResource(words[1]);
  if (command == QLatin1String("collections") && words.size() == 1) return collections();
  if (command == QLatin1String("set-rights") && words.size() >= 2)
    return setRights(collectionArgument(words[1].toUtf8().constData()), words.mid(2));
  if (command == QLatin1String("items") && (words.size() == 2 || words.size() == 3))
    return items(collectionArgument(words[1].toUtf8().constData()),
                 words.size() == 3 && words[2] == QLatin1String("cached"));
  if (command == QLatin1String("event") && words.size() == 3)
    return event(collectionArgument(words[1].toUtf8().constData()), words[2]);
  if (command == QLatin1String("fetch") && words.size() == 2)
    return fetch(collectionArgument(words[1].toUtf8().constData()));
  return fail(
      QStringLiteral("usage: akonadi_peer add-resource TYPE PATH NAME [read-only] | "
                     "remove-resource ID | collections | set-rights COLLECTION [RIGHT...] | "
                     "items COLLECTION [cached] | "
                     "event COLLECTION UID | fetch COLLECTION"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStringList words = QCoreApplication::arguments();
  words.removeFirst();
  try {
    return run(words);
  } catch (const Failure& failure) {
    return fail(failure.text);
  }
}
