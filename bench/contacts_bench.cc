// "contacts" over an address book of 10,000 realistic cards, one file per card, measured side by
// side with `cat` of the same files: the whole run from process start to the last byte of the
// reply, and the run's peak memory against the size of its reply. Then each hostile file (a card
// with 20,000 labelled values, lines of 16 MB) alone in a book, against the same target: the
// whole read within 2 s.
//
//   contacts_bench [path/to/TavoriNative] [cards]
//
// Without a path, the TavoriNative next to this program's build folder is run. The address book
// is generated in a temporary folder and removed afterwards.
//
// Peak memory is taken as bench/bench_run.h explains.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"

namespace {

namespace fs = std::filesystem;
using tavori::bench::Run;
using tavori::bench::run;

constexpr const char* givenNames[] = {
    "Anna",  "José",  "Zoë",  "Åsa",  "Łukasz", "Émilie",  "Hiroshi", "Fatima", "Liam",  "Ingrid",
    "Mateo", "Chloé", "Noah", "Olga", "Kwame",  "Siobhán", "Björn",   "Priya",  "Yusuf", "Mei"};
constexpr const char* familyNames[] = {
    "Müller",       "O'Brien",  "Nakamura", "Østergaard", "García",    "Smith",
    "van der Berg", "Kowalski", "Nguyen",   "Ábrahám",    "Johansson", "Dubois",
    "Okafor",       "Rossi",    "Schmidt",  "Lefèvre",    "Kim",       "Andersson",
    "Papadopoulos", "Zeller",   "adams",    "Åström",     "Öztürk",    "Fernández"};
constexpr const char* streets[] = {"Main Street", "Hauptstraße",  "Rue de la Paix", "Calle Mayor",
                                   "Storgatan",   "Baker Street", "Via Roma",       "Elm Avenue"};
constexpr const char* cities[] = {"Springfield", "München", "Paris", "Madrid",
                                  "Göteborg",    "London",  "Roma",  "Portland"};
constexpr const char* countries[] = {"United States", "Deutschland",    "France", "España",
                                     "Sverige",       "United Kingdom", "Italia", "United States"};
constexpr const char* titles[] = {"Engineer", "Head of Sales", "Nurse", "Teacher",
                                  "Designer", "Accountant",    "Chef",  "Product Manager"};

template <typename T, std::size_t n>
const T& pick(const T (&list)[n], unsigned value) {
  return list[value % n];
}

/// A card as address books export them: vCard 3.0, CRLF, two phones, two e-mails, one address.
std::string card(unsigned i) {
  unsigned h = i * 2654435761u;
  std::string given = pick(givenNames, h >> 3), family = pick(familyNames, h >> 11);
  char uid[64], phones[96], number[16];
  std::snprintf(uid, sizeof uid, "%08x-%04x-4%03x-8%03x-%012x", h, i & 0xFFFF, h >> 20 & 0xFFF,
                i >> 4 & 0xFFF, i * 7919);
  std::snprintf(phones, sizeof phones,
                "TEL;TYPE=CELL:+1 555 01%02u %04u\r\nTEL;TYPE=WORK:+49 30 %07u\r\n", i % 100,
                h % 10000, i);
  std::snprintf(number, sizeof number, "%u", i);
  unsigned place = h >> 17;
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  text += "PRODID:-//Example Corp.//Address Book 3.2//EN\r\n";
  text += "UID:" + std::string(uid) + "\r\n";
  text += "FN:" + given + " " + family + "\r\n";
  text += "N:" + family + ";" + given + ";;;\r\n";
  text += "ORG:Company " + std::to_string(h % 500) + " Ltd.;Operations\r\n";
  text += "TITLE:" + std::string(pick(titles, h >> 7)) + "\r\n";
  text += phones;
  text += "EMAIL;TYPE=INTERNET;TYPE=HOME:person" + std::string(number) + "@mail.example.com\r\n";
  text += "EMAIL;TYPE=INTERNET;TYPE=WORK:p" + std::string(number) + "@company" +
          std::to_string(h % 500) + ".example\r\n";
  text += "ADR;TYPE=HOME:;;" + std::to_string(1 + h % 400) + " " + pick(streets, place) + ";" +
          pick(cities, place) + ";;" + std::to_string(10000 + h % 89999) + ";" +
          pick(countries, place) + "\r\n";
  text += "REV:2024-05-11T08:15:00Z\r\nEND:VCARD\r\n";
  return text;
}

struct HostileFile {
  const char* what;
  std::string text;
};

/// Files that anyone who shares an address book with the user could place in it, each costing
/// the reader as much as its size allows.
std::vector<HostileFile> hostileFiles() {
  constexpr std::size_t size = 16 << 20;
  std::vector<HostileFile> files;
  // A tenth of it first, to show that the values cost in proportion to their number.
  for (unsigned values : {2000u, 20000u}) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Many;Labels;;;\r\n";
    for (unsigned i = 0; i < values; ++i) {
      std::string group = "item" + std::to_string(i);
      text += group + ".X-ABLabel:" + std::string(400, 'x') + "\r\n" + group + ".TEL:+1 555 " +
              std::to_string(i) + "\r\n";
    }
    files.push_back(
        {values == 2000 ? "one card, 2,000 labelled values" : "one card, 20,000 labelled values",
         text + "END:VCARD\r\n"});
  }

  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Long;Line;;;\r\n";
  const std::string tail = "\r\nTEL:1\r\nEND:VCARD\r\n";
  files.push_back({"one 16 MB line", head + "TITLE:" + std::string(size, 'a') + tail});
  std::string text = head + "TITLE:a";
  while (text.size() < size) text += "\r\n " + std::string(73, 'b');
  files.push_back({"one 16 MB line, folded", text + tail});
  text = head + "TITLE;ENCODING=QUOTED-PRINTABLE:a";
  while (text.size() < size) text += "=\r\n=41=42=43=C3=A4";
  files.push_back({"16 MB of quoted-printable soft breaks", text + tail});
  text = head + "TITLE:";
  while (text.size() < size) text += "a\\,b\\;";
  files.push_back({"one 16 MB line of escapes", text + tail});
  return files;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  tavori::bench::launchIfAsked(argc, argv);
  fs::path native = tavori::bench::helperPath(argc, argv);
  unsigned cards = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 10000;
  constexpr int rounds = 7;

  std::string pattern = (fs::temp_directory_path() / "contacts-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path home = pattern, book = home / "data" / "contacts" / "personal";
  fs::create_directories(book);
  fs::create_directories(home / "empty" / "contacts" / "personal");
  fs::create_directories(home / "state" / "tavori-native");
  std::ofstream(home / "state" / "tavori-native" / "platform.json")
      << R"({"privacy":{"contacts":{"status":3}}})";
  // `cat` of the files, twenty thousand at a time: a hundred thousand names overflow one
  // command line.
  std::vector<std::vector<std::string>> catArgvs;
  std::uintmax_t cardBytes = 0;
  for (unsigned i = 0; i < cards; ++i) {
    std::string text = card(i);
    std::string name = text.substr(text.find("UID:") + 4, 36) + ".vcf";
    std::ofstream(book / name, std::ios::binary) << text;
    if (i % 20000 == 0) catArgvs.push_back({"/bin/cat"});
    catArgvs.back().push_back(name);
    cardBytes += text.size();
  }

  auto environment = [&](const fs::path& data) {
    return std::vector<std::string>{"PATH=/usr/bin:/bin",
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + data.string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "LC_ALL=en_US.UTF-8",
                                    "TZ=UTC"};
  };
  std::vector<std::string> nativeArgv{native.string(), "contacts"};
  auto full = environment(home / "data");
  auto empty = environment(home / "empty");

  // One unmeasured run of each first, so both read from a warm page cache.
  auto cat = [&] {
    double seconds = 0;
    for (const auto& catArgv : catArgvs) seconds += run(catArgv, full, "", book.string()).seconds;
    return seconds;
  };
  cat();
  Run check = run(nativeArgv, full, "{}", home.string());
  if (check.output.rfind(R"({"contacts":[{)", 0) != 0) {
    std::fprintf(stderr, "unexpected reply: %.200s\n", check.output.c_str());
    return 1;
  }
  std::vector<double> catTimes, nativeTimes;
  long nativeRss = 0, emptyRss = 0;
  for (int round = 0; round < rounds; ++round) {
    catTimes.push_back(cat());
    Run read = run(nativeArgv, full, "{}", home.string());
    nativeTimes.push_back(read.seconds);
    nativeRss = std::max(nativeRss, read.maxRssKiB);
    emptyRss = std::max(emptyRss, run(nativeArgv, empty, "{}", home.string()).maxRssKiB);
  }

  // Each hostile file alone in a book, measured the same way.
  fs::path hostileBook = home / "hostile" / "contacts" / "book";
  fs::create_directories(hostileBook);
  auto hostileEnvironment = environment(home / "hostile");
  struct HostileRun {
    const char* what;
    double megabytes, catSeconds, nativeSeconds;
  };
  std::vector<HostileRun> hostileRuns;
  for (const HostileFile& file : hostileFiles()) {
    std::ofstream(hostileBook / "card.vcf", std::ios::binary) << file.text;
    std::vector<std::string> catFile{"/bin/cat", "card.vcf"};
    run(catFile, hostileEnvironment, "", hostileBook.string());
    std::vector<double> catRounds, nativeRounds;
    for (int round = 0; round < 3; ++round) {
      Run cat = run(catFile, hostileEnvironment, "", hostileBook.string());
      catRounds.push_back(cat.seconds);
      Run read = run(nativeArgv, hostileEnvironment, "{}", home.string());
      if (read.output.rfind(R"({"contacts":[{)", 0) != 0) {
        std::fprintf(stderr, "%s: unexpected reply: %.200s\n", file.what, read.output.c_str());
        return 1;
      }
      nativeRounds.push_back(read.seconds);
    }
    hostileRuns.push_back({file.what, static_cast<double>(file.text.size()) / (1 << 20),
                           median(catRounds), median(nativeRounds)});
  }
  fs::remove_all(home);

  double catTime = median(catTimes), nativeTime = median(nativeTimes);
  double replyKiB = static_cast<double>(check.output.size()) / 1024;
  std::printf("contacts: %u cards in %u files, %.1f MiB of vCards, %d rounds (medians)\n", cards,
              cards, static_cast<double>(cardBytes) / (1 << 20), rounds);
  std::printf("  cat of the files        %7.3f s\n", catTime);
  std::printf("  TavoriNative contacts   %7.3f s   %.2fx cat (target <= 1.5x)\n", nativeTime,
              nativeTime / catTime);
  std::printf("  reply                   %7.1f MiB\n", replyKiB / 1024);
  std::printf("  max RSS                 %7.1f MiB   %.2fx the reply (target <= 3x)\n",
              static_cast<double>(nativeRss) / 1024, static_cast<double>(nativeRss) / replyKiB);
  std::printf("  max RSS, empty book     %7.1f MiB   (the program, its libraries, the collator)\n",
              static_cast<double>(emptyRss) / 1024);
  std::printf("  max RSS beyond that     %7.1f MiB   %.2fx the reply\n",
              static_cast<double>(nativeRss - emptyRss) / 1024,
              static_cast<double>(nativeRss - emptyRss) / replyKiB);
  std::printf("hostile files, each alone in a book, 3 rounds (medians; target <= 2 s)\n");
  for (const HostileRun& run : hostileRuns)
    std::printf("  %-38s %5.1f MiB  cat %6.3f s  contacts %6.3f s\n", run.what, run.megabytes,
                run.catSeconds, run.nativeSeconds);
  return 0;
}
