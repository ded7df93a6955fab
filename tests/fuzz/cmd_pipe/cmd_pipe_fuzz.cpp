// The command pipe: a read of up to 256 bytes from the FIFO, split into lines and words and
// handed to the handler registry. The handler here only checks what it is given (bounded
// word count, every word a terminated string inside the line), so the splitting is what runs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rk_cmd_pipe.h"

namespace {

size_t g_line_size = 0;

int checking_handler(unsigned argc, char** argv) {
  if (argc == 0 || argc > static_cast<unsigned>(kRkCmdMaxWords)) std::abort();
  for (unsigned i = 0; i < argc; ++i) {
    if (argv[i] == nullptr || std::strlen(argv[i]) > g_line_size) std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    InitCmdHandler();
    AddCmdHandler("rkcmd", checking_handler);
    return true;
  }();
  (void)registered;
  if (size > kRkCmdReadSize) return 0;
  g_line_size = size;
  // The thread reads into a buffer one larger than the read and terminates it.
  std::string buf(reinterpret_cast<const char*>(data), size);
  InputMessageProcess(buf.data(), static_cast<unsigned>(buf.size()));

  std::string line(reinterpret_cast<const char*>(data), size);
  char* argv[kRkCmdMaxWords] = {};
  char* rest = nullptr;
  const int argc = ParseStringsStart(line.data(), argv, &rest);
  if (argc < 0 || argc > kRkCmdMaxWords) std::abort();
  if (rest == nullptr || rest < line.data() || rest > line.data() + line.size()) std::abort();
  ParseStringsEnd(argc, argv);

  // The FIFO's stream in pieces: lines reassembled across reads, each complete one run once.
  RkCmdLineAssembler assembler([](char* l) {
    const size_t n = std::strlen(l);
    if (n > kRkCmdReadSize) std::abort();
    InputMessageProcess(l, static_cast<unsigned>(n));
  });
  for (size_t off = 0; off < size;) {
    const size_t piece = std::min<size_t>(size - off, 1 + data[off] % 40);
    assembler.feed(reinterpret_cast<const char*>(data) + off, piece);
    off += piece;
  }
  return 0;
}
