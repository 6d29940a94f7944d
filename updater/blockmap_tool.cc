// tamsel-blockmap ARCHIVE > ARCHIVE.blockmap: the publisher's tool that writes the block map of a
// release archive, which the feed then lists and the release's signature covers.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "updater/blockmap.h"
#include "updater/files.h"
#include "updater/mapped_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tamsel-blockmap ARCHIVE > ARCHIVE.blockmap\n");
    return 2;
  }
  tamsel::MappedFile archive(argv[1]);
  if (archive.error() != 0) {
    std::fprintf(stderr, "tamsel-blockmap: %s: %s\n", argv[1], std::strerror(archive.error()));
    return 1;
  }
  if (archive.bytes().empty()) {
    std::fprintf(stderr, "tamsel-blockmap: %s: a release archive is never empty\n", argv[1]);
    return 1;
  }
  std::string map = tamsel::encodeBlockMap(tamsel::makeBlockMap(archive.bytes()));
  if (auto written = tamsel::writeAll(STDOUT_FILENO, map.data(), map.size()); !written) {
    std::fprintf(stderr, "tamsel-blockmap: cannot write the block map: %s\n",
                 std::strerror(written.error().code));
    return 1;
  }
  return 0;
}
