// Prints the shell's digest of each note named on the command line, for the page's tests to
// compare with its own: "path<TAB>record as hex", or "path<TAB>declined".
// With --lower-table, prints the fingerprint's lower case of every BMP unit it knows: "unit lower".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "shell/common/note_digest.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--lower-table") {
    for (unsigned c = 0; c < 0x10000; c++) {
      const int l = tw::fingerprint_lower_unit(static_cast<char16_t>(c));
      if (l >= 0) std::printf("%x %x\n", c, static_cast<unsigned>(l));
    }
    return 0;
  }
  int status = 0;
  std::string bytes;
  std::string hex;
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto record = tw::digest_note(argv[i], bytes);
    if (!record) {
      std::printf("%s\tdeclined\n", argv[i]);
      continue;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.clear();
    for (std::uint8_t b : *record) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 15]);
    }
    std::printf("%s\t%s\n", argv[i], hex.c_str());
  }
  return status;
}
