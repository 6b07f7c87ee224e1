// A link inside the data directory that another process swaps back and forth, between a
// directory inside and one outside, while the viewer, the condensing and the expansion
// run through it: no answer comes from outside, and no file or temporary file appears
// outside, whatever moment the swap falls on. The swapper alternates an atomic swap (a
// new link renamed over the old) with the unlink and symlink of "ln -sfn".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "support/confined_open.h"
#include "support/gen.h"

namespace {

namespace fs = std::filesystem;

constexpr long kMinimumSwaps = 1000;
const std::string kInsidePkl = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n";
const std::string kOutsidePkl = "777.7777\t4242\t2\n4321.5\t98765\n";

// Swaps data/link in a child process until stopped; the count of swaps is shared.
class Swapper {
 public:
  explicit Swapper(const std::string &data) {
    count_ = static_cast<std::atomic<long> *>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (count_) std::atomic<long>(0);
    std::string link = data + "/link", fresh = data + "/link.new";
    pid_ = fork();
    if (pid_ == 0) {
      // Bounded: a parent that never stops it still sees it end.
      for (long round = 0; round < 5000000; ++round) {
        const char *target = round % 2 == 0 ? "../outside" : "real";
        if (round % 4 < 2) {
          unlink(fresh.c_str());
          if (symlink(target, fresh.c_str()) == 0) rename(fresh.c_str(), link.c_str());
        } else {
          unlink(link.c_str());
          symlink(target, link.c_str());
        }
        count_->fetch_add(1);
      }
      _exit(0);
    }
  }
  ~Swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    munmap(count_, sizeof(std::atomic<long>));
  }
  long swaps() const { return count_->load(); }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::atomic<long> *count_ = nullptr;
};

std::map<std::string, std::string> files_of(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : list_files(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

class SwappedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.write("data/real/a.pkl", kInsidePkl);
    install_.write("data/real/run.raw", "raw data of the run\n");
    install_.write("outside/a.pkl", kOutsidePkl);
    install_.write("outside/run.raw", "raw data outside\n");
    install_.write("data/three.mzXML", read_file(source_path("tests/golden/condense/three_scans.mzXML")));
    fs::create_symlink("real", install_.at("data/link"));
    outside_before_ = files_of(install_.at("outside"));
  }

  RunResult run(const std::string &query) const {
    Invocation invocation = upload_type_.empty() ? install_.cgi_get(query) : install_.cgi_post(query);
    if (!upload_type_.empty()) invocation.env["CONTENT_TYPE"] = upload_type_;
    invocation.env["SCANBINDER_DATA_ROOT"] = install_.at("data");
    invocation.timeout_ms = 60000;
    return run_program(invocation);
  }

  // Runs query again and again on a few threads while the link is swapped, until each
  // thread has run it `runs` times and the link has been swapped kMinimumSwaps times;
  // judge says what is wrong with one answer, or "".
  template <typename Judge>
  void race(const std::string &query, int runs, Judge judge) {
    Swapper swapper(install_.at("data"));
    ASSERT_TRUE(swapper.started());
    std::atomic<int> faults{0};
    std::string first_fault;
    std::mutex guard;
    auto worker = [&] {
      for (int i = 0; i < runs || (swapper.swaps() < kMinimumSwaps && i < 50 * runs); ++i) {
        RunResult r = run(query);
        std::string verdict = r.timed_out ? "hung" : r.signaled ? "ended by a signal" : judge(r);
        if (!verdict.empty() && faults.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lock(guard);
          first_fault = verdict + "\n" + r.out;
        }
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(worker);
    for (std::thread &thread : threads) thread.join();
    EXPECT_GE(swapper.swaps(), kMinimumSwaps);
    EXPECT_EQ(faults.load(), 0) << first_fault;
    EXPECT_EQ(files_of(install_.at("outside")), outside_before_) << "a file outside was written";
  }

  ScratchInstall install_;
  std::map<std::string, std::string> outside_before_;
  std::string upload_type_;  // set: the query is an upload's multipart body, posted
};

TEST_F(SwappedLink, TheViewerNeverAnswersFromOutside) {
  race("sifterMode=Scan-Binder&sifterDataFilename=data/link/a.pkl&LCMode=0", 20, [](const RunResult &r) {
    if (r.out.find("4321.5") != std::string::npos || r.out.find("777.7") != std::string::npos)
      return std::string("answered from outside");
    bool inside = r.status == 0 && r.out.find("500.25") != std::string::npos;
    bool refused = r.status != 0 && r.out.find("Path outside the data directory: data/link/a.pkl") != std::string::npos;
    // A moment with no link at all ("ln -sfn" between its two steps).
    bool missing = r.status != 0 && !refused;
    return inside || refused || missing ? std::string() : "an unexpected answer";
  });
}

TEST_F(SwappedLink, CondensingNeitherReadsNorWritesOutside) {
  race("sifterMode=Scan-Binder&queryFiles=a.pkl&queryDir=data/link/&logFileDir=data/link/"
       "&output_filename=run.mzXML&sifterDataFilename=data/real/run.raw",
       8, [](const RunResult &) { return std::string(); });
  std::string condensed = install_.at("data/real/run.mzXML");
  if (file_exists(condensed)) {
    std::string bytes = read_file(condensed);
    EXPECT_EQ(bytes.find("raw data outside"), std::string::npos);
    EXPECT_EQ(bytes.find("4321.5"), std::string::npos);
  }
}

TEST_F(SwappedLink, TheExpansionNeverWritesOutside) {
  race("sifterMode=Scan-Binder&sifterDataFilename=data/three.mzXML&logFileDir=data/link/", 8,
       [](const RunResult &) { return std::string(); });
}

// The digest the answer gives is of the file written, never of what the name leads to
// a moment later.
TEST_F(SwappedLink, TheMgfExpansionNeverWritesNorDigestsOutside) {
  const std::string query = "sifterMode=Scan-Binder&sifterDataFilename=data/three.mzXML&expandTo=mgf&logFileDir=";
  ASSERT_EQ(run(query + "data/real/").status, 0);
  const std::string digest = "Final sha1 " + sha1sum(install_.at("data/real/three.mgf"));
  install_.write("outside/three.mgf", "the outside file's own\n");
  outside_before_ = files_of(install_.at("outside"));
  race(query + "data/link/", 8, [&](const RunResult &r) {
    bool wrote = r.out.find("Wrote file: data/link/three.mgf") != std::string::npos;
    if (r.status == 0 && r.out.find(digest) == std::string::npos) return std::string("another file's digest");
    if (r.status != 0 && wrote) return std::string("a failure after the file was written");
    return std::string();
  });
}

TEST_F(SwappedLink, TheListingNeverNamesWhatLiesOutside) {
  install_.write("outside/only-outside.pkl", kOutsidePkl);
  outside_before_ = files_of(install_.at("outside"));
  const std::string outside_size = "\"size\":" + std::to_string(kOutsidePkl.size()) + ",";
  race("sifterMode=Scan-Binder&listDir=data/link/", 20, [&](const RunResult &r) {
    if (r.out.find("only-outside") != std::string::npos || r.out.find(outside_size) != std::string::npos)
      return std::string("listed what lies outside");
    return std::string();
  });
}

TEST_F(SwappedLink, UploadsNeverWriteOutside) {
  const std::string boundary = "swappedLinkBoundary";
  upload_type_ = "multipart/form-data; boundary=" + boundary;
  race("--" + boundary + "\r\nContent-Disposition: form-data; name=\"uploadDir\"\r\n\r\ndata/link/\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.pkl\"\r\n\r\n" + kInsidePkl + "\r\n--" +
           boundary + "--\r\n",
       8, [](const RunResult &r) {
         bool written = r.status == 0 && r.out.find("\"name\":\"up.pkl\"") != std::string::npos;
         bool refused = r.status != 0;  // outside (403), taken (409), or no link at that moment
         return written || refused ? std::string() : "an unexpected answer";
       });
  EXPECT_EQ(read_file(install_.at("data/real/up.pkl")), kInsidePkl);
}

TEST_F(SwappedLink, ANewFolderIsNeverMadeOutside) {
  race("sifterMode=Scan-Binder&makeDir=data/link/fresh/", 8, [](const RunResult &r) {
    bool answered = r.status == 0 && r.out.starts_with("{\"directory\":\"data/link/fresh/\",\"made\":");
    return answered || r.status != 0 ? std::string() : "an unexpected answer";
  });
  EXPECT_FALSE(fs::exists(install_.at("outside/fresh")));
  EXPECT_TRUE(fs::is_directory(install_.at("data/real/fresh")));
}

// The seam itself, without a process per open: many opens through the swapped link, none
// of them of the file outside, by the kernel's walk and by the program's own.
TEST(ConfinedOpenRace, NoOpenThroughASwappedLinkReachesOutside) {
  for (bool kernel_walk : {true, false}) {
    ScratchDir dir;
    dir.write("data/real/a.pkl", kInsidePkl);
    dir.write("outside/a.pkl", kOutsidePkl);
    fs::create_symlink("real", dir.at("data/link"));
    struct stat outside {};
    ASSERT_EQ(stat(dir.at("outside/a.pkl").c_str(), &outside), 0);
    std::string root_path = fs::canonical(dir.at("data")).string();
    int root_fd = open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    GenSyscalls saved = gen_syscalls;
    if (!kernel_walk)
      gen_syscalls.openat2_fn = [](int, const char *, struct open_how *, size_t) -> long {
        errno = ENOSYS;
        return -1;
      };
    ConfinedRoot root{root_fd, root_path};
    std::string path = dir.at("data/link/a.pkl");
    int inside = 0, refused = 0, reached_outside = 0;
    {
      Swapper swapper(dir.at("data"));
      ASSERT_TRUE(swapper.started());
      // Until both sides of the link were met, within a bound: a loaded machine may run
      // the swapper in bursts.
      for (int i = 0; i < 4000 || ((swapper.swaps() < kMinimumSwaps || inside == 0 || refused == 0) && i < 400000);
           ++i) {
        int fd = confined_open_beneath(root, path.c_str(), O_RDONLY, 0);
        if (fd == CONFINED_OUTSIDE) {
          ++refused;
          continue;
        }
        if (fd < 0) continue;
        struct stat opened {};
        fstat(fd, &opened);
        if (opened.st_ino == outside.st_ino && opened.st_dev == outside.st_dev) ++reached_outside;
        else ++inside;
        close(fd);
      }
    }
    gen_syscalls = saved;
    close(root_fd);
    const char *walk = kernel_walk ? "openat2" : "the walk";
    EXPECT_EQ(reached_outside, 0) << walk;
    EXPECT_GT(inside, 0) << walk << ", " << refused << " refused";
    EXPECT_GT(refused, 0) << walk << ", " << inside << " inside";
  }
}

}  // namespace
