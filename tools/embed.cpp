// Build-time helper: turns the front-end files and the window icons into a C++ source file.
//
//   qv-embed [--stored] <out.cpp> asset:<key>=<file>... icon:<file>...
//
// Each asset is compressed with Brotli (quality 11), or with --stored kept as it is (for a
// program built without a Brotli decoder), and listed with its MIME type, taken from the file
// name. For every script asset the SHA-256 digest of its exact bytes goes into the
// global script digests; for every HTML asset, the digests of its inline scripts (a <script>
// element without a src attribute) form its own list, hashed after the newline normalisation
// that the engine's HTML parser applies. Digests are written in the content security policy's
// source form: 'sha256-<base64>'. Icons are embedded as they are.
//
// The output is replaced whole or not at all (see write_output), so an interrupted or failed
// run never leaves a truncated source for the next build to compile.
#include <brotli/encode.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string key;
  std::string mime;
  std::string bytes;
  std::string compressed;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "qv-embed: %s\n", message.c_str());
  std::exit(1);
}

std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(os_error("cannot read", path));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      die(os_error("cannot read", path));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string mime_of(const std::string& key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".json")) return "application/json";
  die("no MIME type known for " + key);
}

std::string sha256_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("Brotli compression failed");
  out.resize(size);
  return out;
}

// The engine's HTML parser turns CR LF and a lone CR into LF before an inline script's text
// exists, and the policy hashes that text; a checkout with CR LF line ends must still match.
// Script files are fetched and hashed as raw bytes, so they never go through this.
std::string normalized_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// The bodies of <script> elements that have no src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t open_end = lower.find('>', at);
    if (open_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", open_end);
    if (close == std::string::npos) break;
    const std::string tag = lower.substr(at, open_end - at);
    if (tag.find(" src") == std::string::npos && tag.find("\tsrc") == std::string::npos &&
        tag.find("\nsrc") == std::string::npos)
      scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return scripts;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  // A zero-length array does not compile; callers never pass empty data.
  if (bytes.empty()) die("nothing to embed for " + name);
  out << "alignas(16) constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A regular file (or a new one) is replaced by renaming a fully written temporary file of the
// same folder over it. Anything else (a pipe, a device such as /dev/stdout) cannot be replaced
// by a rename, and renaming over a device node would destroy it: that is written to directly.
// Every write and the close are checked either way; on failure the temporary file is removed.
void write_output(const std::string& path, const std::string& text) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) die(os_error("cannot open", path));
    const bool written = write_all(fd, text);
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
      if (!written) errno = saved;
      die(os_error("cannot write", path));
    }
    return;
  }

  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) die(os_error("cannot create a temporary file in", folder));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    die(os_error("cannot write", path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool stored = argc > 1 && std::string(argv[1]) == "--stored";
  if (stored) {
    --argc;
    ++argv;
  }
  if (argc < 2) die("usage: qv-embed [--stored] <out.cpp> asset:<key>=<file>... icon:<file>...");
  std::vector<Entry> assets;
  std::vector<std::string> icons;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("asset:", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq == std::string::npos) die("bad argument " + arg);
      Entry e{arg.substr(6, eq - 6), "", read_file(arg.substr(eq + 1)), ""};
      e.mime = mime_of(e.key);
      e.compressed = stored ? e.bytes : brotli(e.bytes);
      assets.push_back(std::move(e));
    } else if (arg.rfind("icon:", 0) == 0) {
      icons.push_back(read_file(arg.substr(5)));
      if (icons.back().empty()) die("empty icon file " + arg.substr(5));
    } else {
      die("bad argument " + arg);
    }
  }

  std::ostringstream out;
  out << "// Generated by qv-embed from the front-end files and icons. Do not edit.\n"
         "#include \"config/embedded_files.h\"\n\n"
         "namespace qv::config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    write_bytes(out, "kAsset" + std::to_string(i), assets[i].compressed);
  for (std::size_t i = 0; i < icons.size(); ++i)
    write_bytes(out, "kIcon" + std::to_string(i), icons[i]);
  // No table at all when there is nothing to list: a zero-length array does not compile.
  if (!assets.empty()) {
    out << "\nconstexpr toolkit::Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
      out << "    {" << quoted(assets[i].key) << ", " << quoted(assets[i].mime) << ", kAsset" << i
          << ", " << assets[i].bytes.size() << (stored ? ", false" : ", true") << "},\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nEmbeddedFiles embedded_files() {\n  EmbeddedFiles files;\n";
  if (!assets.empty()) out << "  files.assets = kAssets;\n";
  for (const auto& e : assets)
    if (e.mime == "text/javascript")
      out << "  files.script_digests.push_back(" << quoted(sha256_source(e.bytes)) << ");\n";
  for (const auto& e : assets) {
    if (e.mime != "text/html") continue;
    out << "  files.inline_script_digests.push_back({" << quoted(e.key) << ", {";
    for (const auto& script : inline_scripts(e.bytes))
      out << quoted(sha256_source(normalized_newlines(script))) << ", ";
    out << "}});\n";
  }
  for (std::size_t i = 0; i < icons.size(); ++i)
    out << "  files.icon_pngs.push_back(kIcon" << i << ");\n";
  out << "  return files;\n}\n\n}  // namespace qv::config\n";

  write_output(argv[1], out.str());
  return 0;
}
