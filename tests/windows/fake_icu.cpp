// A stand-in for the system's icu.dll with the three functions the URL parser loads, answering
// a few domains as ICU would, so that the tests see what the parser asks and how it reads the
// answers. Its UTS #46 object exists only for the options the parser must pass.
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Info {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};

}  // namespace

extern "C" {

struct UIDNA {
  std::uint32_t options;
};

__declspec(dllexport) UIDNA* uidna_openUTS46(std::uint32_t options, int* status) {
  // NONTRANSITIONAL_TO_ASCII | CHECK_BIDI | CHECK_CONTEXTJ, nothing else.
  if (options != (0x10 | 0x4 | 0x8)) {
    *status = 1;  // U_ILLEGAL_ARGUMENT_ERROR
    return nullptr;
  }
  static UIDNA idna{options};
  return &idna;
}

__declspec(dllexport) std::int32_t
    uidna_nameToASCII_UTF8(const UIDNA*, const char* name, std::int32_t length, char* dest,
                           std::int32_t capacity, Info* info, int* status) {
  if (*status > 0) return 0;
  if (info == nullptr || info->size != sizeof(Info)) {
    *status = 1;
    return 0;
  }
  const std::string in(name, static_cast<std::size_t>(length));
  std::string out;
  std::uint32_t errors = 0;
  if (in ==
      "b\xc3\xbc"
      "cher.example") {
    out = "xn--bcher-kva.example";
  } else if (in ==
             "b\xc3\xbc"
             "cher-.example") {
    out = "xn--bcher--kva.example";
    errors = 0x10;  // UIDNA_ERROR_TRAILING_HYPHEN: a check the URL Standard turns off
  } else if (in ==
             "\xe2\x80\x8d"
             "b\xc3\xbc"
             "cher.example") {
    out = "xn--bcher-kva-0r0e.example";
    errors = 0x1000;  // UIDNA_ERROR_CONTEXTJ
  } else if (in == "long.\xc3\xbc") {
    out = "long." + std::string(200, 'a');  // longer than a first guess at the size
  } else {
    *status = 1;
    return 0;
  }
  info->errors = errors;
  if (out.size() > static_cast<std::size_t>(capacity)) {
    *status = 15;  // U_BUFFER_OVERFLOW_ERROR
    return static_cast<std::int32_t>(out.size());
  }
  std::memcpy(dest, out.data(), out.size());
  return static_cast<std::int32_t>(out.size());
}

__declspec(dllexport) void uidna_close(UIDNA*) {}

}  // extern "C"
