// How the Akonadi module reaches Akonadi: a thread of its own that owns Qt (the application object,
// Akonadi's sessions), and every job waited for under a deadline of its own.
//
// Akonadi's only client API is Qt's, and Qt objects belong to the thread that made them, while
// the helper may call from its main thread or from a completion thread. So every call of the
// helper is handed to the module's thread and waited for there; between calls that thread waits
// for work, with no event loop running.
#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <Akonadi/Collection>
#include <Akonadi/Item>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native/linux/desktop/desktop_module.h"

class KJob;

namespace tavori::akonadi {

/// The listing of collections comes from the server's database; a server that takes longer is
/// stalled.
inline constexpr int listBudgetMs = 5'000;
/// Item fetches of every collection of a read run together, and a big collection takes the
/// server seconds to give; long enough for that, short of a hang.
inline constexpr int readBudgetMs = 20'000;
/// One change of an item or a collection.
inline constexpr int changeBudgetMs = 5'000;
/// A resource made for the product calendar must start and list its collection.
inline constexpr int resourceBudgetMs = 15'000;

inline const QString eventMimeType = QStringLiteral("application/x-vnd.akonadi.calendar.event");
inline const QString contactMimeType = QStringLiteral("text/directory");

/// Runs `jobs` (Akonadi's jobs start on the event loop) until each has finished or `budgetMs`
/// have passed, then kills those still running. Gives for each job whether it finished; a
/// finished job's error() says how it ended. The jobs are the caller's to delete.
std::vector<bool> awaitEach(const std::vector<KJob*>& jobs, int budgetMs);
/// Whether every job of `jobs` finished in time (awaitEach).
bool await(const std::vector<KJob*>& jobs, int budgetMs);

/// Calls `method` of `service` at `path` (of `interface`, or none) with `arguments`, waiting
/// `budgetMs` at the most. A plain call, not an interface object: that would first ask the
/// service to describe itself, with no deadline of ours.
QDBusMessage busCall(const QString& service, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& arguments, int budgetMs);

/// A resource as the desktop's settings show it: its name, and its type
/// ("akonadi_ical_resource", ...). Both are empty for one Akonadi could not name in time.
struct Agent {
  QString name, type;
};

/// A calendar or address book as the module lists it.
struct Listed {
  Akonadi::Collection collection;
  QString title, accountTitle, agentType;
  bool subscribed = false;
};

/// The items of each collection that gave them in time, with their payloads.
using Contents = std::map<Akonadi::Collection::Id, QVector<Akonadi::Item>>;

/// The items of `collections` (Contents), fetched all at once under one read budget.
Contents fetchItems(const std::vector<Akonadi::Collection>& collections);

/// The items of one event series (or none when the fetch failed or did not finish in time).
using Series = std::optional<QVector<Akonadi::Item>>;

/// The VCALENDAR of `items` (one event series) as KCalendarCore writes it, with its zones.
QByteArray calendarText(const QVector<Akonadi::Item>& items);

/// The incidence UID of `item`, or "" when it holds no event.
QString eventUid(const Akonadi::Item& item);

}  // namespace tavori::akonadi

struct TavoriDesktopStore {
  /// Runs `work` on the module's thread and gives its result.
  template <typename Work>
  auto call(Work work) -> decltype(work()) {
    using Result = decltype(work());
    // Shared with the module's thread, which may still be leaving the task when the result
    // has reached this one.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.emplace_back([task] { (*task)(); });
    }
    wake.notify_one();
    return result.get();
  }

  /// The module's thread: makes Qt's application object, then runs each call as it comes.
  void serve();

  /// Every listed collection of `mimeType`, listed once per run (a change clears it).
  const std::vector<tavori::akonadi::Listed>& collections(const QString& mimeType);
  /// The listed collection `id` of `mimeType`, or null.
  const tavori::akonadi::Listed* collection(const QString& mimeType, Akonadi::Collection::Id id);
  /// The items of every collection of `mimeType` with their payloads, fetched all at once under
  /// one budget; a collection that did not answer in time is absent.
  const tavori::akonadi::Contents& contents(const QString& mimeType);
  /// The items of the series `uid` in `collection`.
  tavori::akonadi::Series series(const Akonadi::Collection& collection, const QString& uid);
  /// The resource `identifier`, as Akonadi's control process names it. Asked over the bus with a
  /// deadline of the module's (Akonadi's own agent manager would wait Qt's 25 seconds a call);
  /// once the control process has not answered in time, it is asked nothing more in this run.
  const tavori::akonadi::Agent& agent(const QString& identifier);
  /// After a change: what was listed and fetched is asked again when next needed.
  void forget();

  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;

  // Touched only on the module's thread.
  std::map<QString, std::vector<tavori::akonadi::Listed>> listed;
  std::map<QString, tavori::akonadi::Contents> fetched;
  std::map<QString, tavori::akonadi::Agent> agents;
  bool controlAnswers = true;
};
