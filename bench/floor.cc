// The straw-man floor the benchmarks compare the jobs with: the least the same threads
// must do for the same output, written plainly, with no checks beyond what keeps it
// correct. The scans are handed to the threads 32 at a time; each thread keeps one zlib
// stream; the output is written, and digested as it is written, in order on the main
// thread, as the program does.
//
//   floor condense LIST DIR OUT   each file named in LIST (one a line, under DIR): read it,
//                                 parse its numbers (strtod), SHA-1 it, pack the pairs as
//                                 network-order floats, deflate them, Base64 them, and
//                                 print a scan of them to OUT; then the offsets of the
//                                 scans and the digest of the whole file
//   floor expand RUN DIR [plain]  every scan of RUN (found by "<scan "): Base64-decode and
//                                 inflate its peaks, print them as PKL text ("%.4f\t%.0f\t%d",
//                                 then "\n%.2f\t%.1f" a peak), and write the text under a
//                                 temporary name renamed to DIR followed by the scan's
//                                 parentFileName; with plain, create, write and close
//                                 the file under its name (what a fresh directory needs)
//   floor create DIR COUNT BYTES  create, write and close COUNT files of BYTES bytes each
//                                 in DIR: what the file system alone costs
//
// FLOOR_THREADS=N sets the threads (default: the processors this process may use).
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBatch = 32;

std::string read_whole(const std::string &path) {
  std::string text;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  char block[1 << 16];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  fclose(file);
  return text;
}

int thread_count() {
  const char *wanted = getenv("FLOOR_THREADS");
  if (wanted != nullptr && atoi(wanted) > 0) return atoi(wanted);
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Batches of kBatch items made on the threads (make(first, end, out)) and taken in order
// on the calling thread (take(out)), at most 4 a thread in flight. One thread: no workers.
void ordered_batches(size_t count, const std::function<void(size_t, size_t, std::string *)> &make,
                     const std::function<void(std::string &)> &take) {
  size_t batches = (count + kBatch - 1) / kBatch;
  int threads = thread_count();
  if (threads <= 1) {
    std::string out;
    for (size_t b = 0; b < batches; ++b) {
      out.clear();
      make(b * kBatch, std::min(count, (b + 1) * kBatch), &out);
      take(out);
    }
    return;
  }
  size_t window = 4 * static_cast<size_t>(threads);
  std::vector<std::string> slots(window);
  std::vector<size_t> ready(window, SIZE_MAX);
  std::mutex mutex;
  std::condition_variable made, taken;
  size_t next = 0, done = 0;
  auto worker = [&] {
    for (;;) {
      size_t b;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (next >= batches) return;
        b = next++;
        taken.wait(lock, [&] { return b < done + window; });
      }
      std::string &out = slots[b % window];
      out.clear();
      make(b * kBatch, std::min(count, (b + 1) * kBatch), &out);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready[b % window] = b;
      }
      made.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (size_t b = 0; b < batches; ++b) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      made.wait(lock, [&] { return ready[b % window] == b; });
    }
    take(slots[b % window]);
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready[b % window] = SIZE_MAX;
      ++done;
    }
    taken.notify_all();
  }
  for (std::thread &t : pool) t.join();
}

void base64(const unsigned char *bytes, size_t length, std::string *out) {
  out->clear();
  for (size_t i = 0; i < length; i += 3) {
    uint32_t word = bytes[i] << 16;
    if (i + 1 < length) word |= bytes[i + 1] << 8;
    if (i + 2 < length) word |= bytes[i + 2];
    out->push_back(kAlphabet[(word >> 18) & 63]);
    out->push_back(kAlphabet[(word >> 12) & 63]);
    out->push_back(i + 1 < length ? kAlphabet[(word >> 6) & 63] : '=');
    out->push_back(i + 2 < length ? kAlphabet[word & 63] : '=');
  }
}

struct Deflater {
  z_stream stream{};
  Deflater() { deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
  ~Deflater() { deflateEnd(&stream); }
};

void condense_one(const std::string &path, int num, std::string *out) {
  thread_local Deflater deflater;
  thread_local std::vector<unsigned char> packed, compressed;
  thread_local std::string text64;
  z_stream &stream = deflater.stream;
  std::string text = read_whole(path);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  const char *p = text.c_str();
  char *next = nullptr;
  double parent = strtod(p, &next);
  double parent_intensity = strtod(next, &next);
  long charge = strtol(next, &next, 10);
  p = next;
  packed.clear();
  for (;;) {
    double mz = strtod(p, &next);
    if (next == p) break;
    double intensity = strtod(next, &next);
    p = next;
    for (double value : {mz, intensity}) {
      float single = static_cast<float>(value);
      uint32_t bits;
      memcpy(&bits, &single, 4);
      bits = htonl(bits);
      packed.insert(packed.end(), reinterpret_cast<unsigned char *>(&bits), reinterpret_cast<unsigned char *>(&bits) + 4);
    }
  }
  deflateReset(&stream);
  compressed.resize(deflateBound(&stream, packed.size()));
  stream.next_in = packed.data();
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<uInt>(compressed.size());
  deflate(&stream, Z_FINISH);
  base64(compressed.data(), stream.total_out, &text64);
  char head[512];
  int length = snprintf(head, sizeof head,
                        "\n\t<scan num=\"%d\" peaksCount=\"%zu\" sha1=\"%02X%02X\">\n\t\t<precursorMz "
                        "precursorIntensity=\"%0.2f\" precursorCharge=\"%ld\">%f</precursorMz>\n\t\t<peaks "
                        "compressedLen=\"%lu\">",
                        num, packed.size() / 8, digest[0], digest[1], parent_intensity, charge, parent,
                        stream.total_out);
  out->append(head, static_cast<size_t>(length));
  out->append(text64);
  out->append("</peaks>\n\t</scan>");
}

int condense(const char *list, const char *dir, const char *out_path) {
  FILE *out = fopen(out_path, "w");
  if (out == nullptr) return 1;
  std::string names_text = read_whole(list);
  std::vector<std::string> names;
  for (size_t at = 0; at < names_text.size();) {
    size_t end = names_text.find('\n', at);
    if (end == std::string::npos) end = names_text.size();
    if (end > at) names.push_back(names_text.substr(at, end - at));
    at = end + 1;
  }
  EVP_MD_CTX *digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha1(), nullptr);
  long long written = 0;
  std::vector<long long> offsets;
  offsets.reserve(names.size());
  auto put = [&](const char *bytes, size_t length) {
    fwrite(bytes, 1, length, out);
    EVP_DigestUpdate(digest, bytes, length);
    written += static_cast<long long>(length);
  };
  ordered_batches(
      names.size(),
      [&](size_t first, size_t end, std::string *text) {
        for (size_t i = first; i < end; ++i) condense_one(std::string(dir) + names[i], static_cast<int>(i + 1), text);
      },
      [&](std::string &text) {
        // Each scan starts with a line feed; its offset is where the scan's tag starts.
        for (size_t at = 0; (at = text.find("\n\t<scan ", at)) != std::string::npos; ++at)
          offsets.push_back(written + static_cast<long long>(at) + 2);
        put(text.data(), text.size());
      });
  std::string index = "\n<index>";
  char line[64];
  for (size_t i = 0; i < offsets.size(); ++i) {
    index.append(line, static_cast<size_t>(snprintf(line, sizeof line, "\n<offset id=\"%zu\">%lld</offset>", i + 1,
                                                    offsets[i])));
  }
  index += "\n</index>\n<sha1>";
  put(index.data(), index.size());
  unsigned char bytes[SHA_DIGEST_LENGTH];
  EVP_DigestFinal_ex(digest, bytes, nullptr);
  EVP_MD_CTX_free(digest);
  for (unsigned char b : bytes) fprintf(out, "%02X", b);
  fprintf(out, "</sha1>\n");
  if (fflush(out) != 0 || fsync(fileno(out)) != 0) return 1;
  return fclose(out) == 0 ? 0 : 1;
}

struct Inflater {
  z_stream stream{};
  Inflater() { inflateInit(&stream); }
  ~Inflater() { inflateEnd(&stream); }
};

bool expand_one(const char *run, size_t at, const char *dir, bool plain) {
  static int decode[256];
  static std::once_flag decode_ready;
  std::call_once(decode_ready, [] {
    for (int &d : decode) d = -1;
    for (int i = 0; i < 64; ++i) decode[static_cast<unsigned char>(kAlphabet[i])] = i;
  });
  thread_local Inflater inflater;
  thread_local std::vector<unsigned char> compressed, packed;
  thread_local std::vector<char> text;
  z_stream &stream = inflater.stream;
  const char *scan = run + at;
  const char *name_at = strstr(scan, "parentFileName=\"") + 16;
  std::string name(name_at, strchr(name_at, '"'));
  const char *precursor_at = strstr(scan, "<precursorMz");
  double intensity = atof(strstr(precursor_at, "precursorIntensity=\"") + 20);
  int charge = atoi(strstr(precursor_at, "precursorCharge=\"") + 17);
  double mz = atof(strchr(precursor_at, '>') + 1);
  size_t count = strtoul(strstr(scan, "peaksCount=\"") + 12, nullptr, 10);
  const char *peaks_at = strchr(strstr(scan, "<peaks"), '>') + 1;
  compressed.clear();
  uint32_t word = 0;
  int held = 0;
  for (const char *c = peaks_at; *c != '<'; ++c) {
    int d = decode[static_cast<unsigned char>(*c)];
    if (d < 0) break;
    word = (word << 6) | static_cast<uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      compressed.push_back(static_cast<unsigned char>(word >> held));
    }
  }
  packed.resize(count * 8);
  inflateReset(&stream);
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  inflate(&stream, Z_FINISH);
  text.resize(64 + count * 64);
  size_t length = static_cast<size_t>(snprintf(text.data(), text.size(), "%.4f\t%.0f\t%d", mz, intensity, charge));
  for (size_t i = 0; i < count; ++i) {
    float values[2];
    for (int k = 0; k < 2; ++k) {
      uint32_t bits;
      memcpy(&bits, packed.data() + 8 * i + 4 * k, 4);
      bits = ntohl(bits);
      memcpy(&values[k], &bits, 4);
    }
    length += static_cast<size_t>(snprintf(text.data() + length, text.size() - length, "\n%.2f\t%.1f", values[0], values[1]));
  }
  std::string final_name = std::string(dir) + name;
  if (plain) {
    int fd = open(final_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), length) != static_cast<ssize_t>(length) || close(fd) != 0) {
      perror(final_name.c_str());
      return false;
    }
    return true;
  }
  std::string temporary = std::string(dir) + ".floor-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0 || write(fd, text.data(), length) != static_cast<ssize_t>(length) || close(fd) != 0 ||
      rename(temporary.c_str(), final_name.c_str()) != 0) {
    perror(name.c_str());
    return false;
  }
  return true;
}

int expand(const char *run_path, const char *dir, bool plain) {
  int fd = open(run_path, O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    perror(run_path);
    return 1;
  }
  size_t size = static_cast<size_t>(status.st_size);
  // One byte more than the file, zero-filled by the mapping's page, ends every search.
  auto *run = static_cast<const char *>(mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0));
  if (run == MAP_FAILED) {
    perror(run_path);
    return 1;
  }
  std::vector<size_t> scans;
  const char *end = run + size;
  for (const char *at = run; (at = static_cast<const char *>(memmem(at, static_cast<size_t>(end - at), "<scan ", 6))) != nullptr;
       at += 6)
    scans.push_back(static_cast<size_t>(at - run));
  std::atomic<bool> failed{false};
  ordered_batches(
      scans.size(),
      [&](size_t first, size_t last, std::string *) {
        for (size_t i = first; i < last; ++i)
          if (!expand_one(run, scans[i], dir, plain)) failed = true;
      },
      [&](std::string &) {});
  // The files reach the disk before the job is done, as the program's do.
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    syncfs(dir_fd);
    close(dir_fd);
  }
  munmap(const_cast<char *>(run), size + 1);
  close(fd);
  return failed ? 1 : 0;
}

int create(const char *dir, size_t count, size_t bytes) {
  std::string block(bytes, 'x');
  std::atomic<bool> failed{false};
  ordered_batches(
      count,
      [&](size_t first, size_t last, std::string *) {
        char name[64];
        for (size_t i = first; i < last; ++i) {
          snprintf(name, sizeof name, "/file.%zu.%zu.2.pkl", i, i);
          std::string path = std::string(dir) + name;
          int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || write(fd, block.data(), bytes) != static_cast<ssize_t>(bytes) || close(fd) != 0)
            failed = true;
        }
      },
      [&](std::string &) {});
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    syncfs(dir_fd);
    close(dir_fd);
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "condense") == 0) return condense(argv[2], argv[3], argv[4]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "expand") == 0)
    return expand(argv[2], argv[3], argc == 5 && strcmp(argv[4], "plain") == 0);
  if (argc == 5 && strcmp(argv[1], "create") == 0)
    return create(argv[2], strtoul(argv[3], nullptr, 10), strtoul(argv[4], nullptr, 10));
  fprintf(stderr, "usage: floor condense LIST DIR OUT | floor expand RUN DIR [plain] | floor create DIR COUNT BYTES\n");
  return 2;
}
