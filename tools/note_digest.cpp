// Prints the shell's digest of each note named on the command line, for the page's tests to
// compare with its own: "path<TAB>record as hex", or "path<TAB>declined".
// With --tasks first, the tasks-only record instead.
// With --lower-table, prints the fingerprint's lower case of every BMP unit it knows: "unit lower".
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/common/fs_ops.h"
#include "shell/common/note_digest.h"
#include "shell/common/text.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--lower-table") {
    for (unsigned c = 0; c < 0x10000; c++) {
      const int l = tw::fingerprint_lower_unit(static_cast<char16_t>(c));
      if (l >= 0) std::printf("%x %x\n", c, static_cast<unsigned>(l));
    }
    return 0;
  }
  int status = 0;
  int first = 1;
  auto kind = tw::DigestKind::kFull;
  if (argc > 1 && std::string_view(argv[1]) == "--tasks") {
    kind = tw::DigestKind::kTasksOnly;
    first = 2;
  }
  for (int i = first; i < argc; i++) {
    auto bytes = tw::fsops::read_bytes(argv[i]);
    if (!bytes.ok()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const auto& b = bytes.value();
    const auto record = tw::digest_note(argv[i], std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), kind);
    std::printf("%s\t%s\n", argv[i], record ? tw::text::hex(record->data(), record->size()).c_str() : "declined");
  }
  return status;
}
