// The engine as a process among others: ended by a signal, started a second
// time on a deck that is running, killed outright, or given no room in
// /dev/shm. Each run is a child process with standard input at end of file,
// as in batch use; the tests wait on the raw file's growth, not on clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/RawReader.h"
#include "../support/ScratchFolders.h"

namespace fs = std::filesystem;

namespace {

const std::string kEngine = std::string(HALVERN_BIN_DIR) + "/halvern";
constexpr double kRC = 1e-3;
constexpr int kNoNamespace = 77;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// A scratch folder holding a copy of the deck.
fs::path folderWith(const std::string& deck) {
    static int counter = 0;
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("halvern-process-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(dir);
    fs::create_directories(dir);
    scratch::removeAfterPassingRun(dir);
    fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / deck, dir / deck);
    return dir;
}

// Starts `halvern deck` in the folder, standard input from /dev/null, its
// console in <tag>.stdout and <tag>.stderr. With `shmSize` the run sees a
// /dev/shm of that size, mounted in a mount namespace of its own; it exits
// with kNoNamespace when none can be made here.
pid_t launch(const fs::path& dir, const std::string& deck, const std::string& tag, const char* shmSize = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (shmSize &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", "/dev/shm", "tmpfs", 0, (std::string("size=") + shmSize).c_str()) != 0))
            ::_exit(kNoNamespace);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open((tag + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((tag + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(kEngine.c_str(), kEngine.c_str(), deck.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A run of the engine as a child process; one that has not been waited for
// is killed with the test, so that no failing test leaves a run behind.
class EngineRun {
public:
    explicit EngineRun(pid_t pid) : pid_(pid) {}
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;
    ~EngineRun() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = 0;
        return pid_ > 0;
    }
    void signal(int signo) const { ::kill(pid_, signo); }
    // The wait status once the run ended; -1 when it had not ended within
    // the time (it is killed then).
    int wait(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_;
};

// Waits until the file holds `bytes`; false when it did not within 30 s.
bool waitForBytes(const fs::path& file, uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::file_size(file, ec) >= bytes && !ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// About 4000 points of the step response: the raw file's 3 ms and more.
constexpr uintmax_t kEnoughData = 300000;

// Linear interpolation of v(out) at time t between the points around it.
double vOutAt(const rawtest::Plot& p, double t) {
    const auto& time = p.real("time");
    const auto& v = p.real("v(out)");
    for (size_t i = 1; i < time.size(); ++i)
        if (time[i] >= t) return v[i - 1] + (v[i] - v[i - 1]) * (t - time[i - 1]) / (time[i] - time[i - 1]);
    return NAN;
}

// The raw file is whole up to the last point it counts, and its values are
// the step response 1 - exp(-t/RC) of the decks.
void expectStepResponseUpTo(const fs::path& raw, double atLeast) {
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile(raw.string(), plots, error)) << error;
    ASSERT_FALSE(plots.empty());
    const rawtest::Plot& tran = plots.back();
    ASSERT_EQ(tran.fields.at("plotname"), "Transient Analysis");
    const auto& t = tran.real("time");
    ASSERT_GT(t.size(), 100u);
    ASSERT_GE(t.back(), atLeast);
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << i;
    for (const double at : {1e-3, 2e-3, 3e-3}) {
        if (at > t.back()) continue;
        EXPECT_NEAR(vOutAt(tran, at), 1 - std::exp(-at / kRC), 1e-4) << at;
    }
}

std::string exitText(int status) {
    if (status == -1) return "did not end by itself";
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

TEST(RunProcess, ASignalEndsTheRunWithItsFilesWholeAndAFailedStatus) {
    // SIGINT asks "Do you wish to abort?"; with nobody to answer it ends
    // the run as a yes. SIGTERM and SIGHUP end it at the next point. Each
    // way the run closes its files: the raw file counts every point written,
    // the list file names the reason and ends with the run statistics.
    const struct {
        int signo;
        const char* reason;
    } cases[] = {
        {SIGINT, "Run aborted by user"},
        {SIGTERM, "Run ended by SIGTERM"},
        {SIGHUP, "Run ended by SIGHUP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signo));
        const std::string deck = "long_transient_ended_by_signal.cir";
        const fs::path dir = folderWith(deck);
        EngineRun run(launch(dir, deck, "run"));
        ASSERT_TRUE(waitForBytes(dir / "long_transient_ended_by_signal.raw", kEnoughData));
        run.signal(c.signo);
        const int status = run.wait(20);
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << exitText(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);

        expectStepResponseUpTo(dir / "long_transient_ended_by_signal.raw", 3e-3);
        const std::string list = readFile(dir / "long_transient_ended_by_signal.out");
        EXPECT_EQ(count(list, std::string("*** ERROR *** ") + c.reason + "\n"), 1u) << list;
        const size_t reason = list.find(c.reason), statistics = list.find("Run statistics");
        ASSERT_NE(statistics, std::string::npos) << list;
        EXPECT_LT(reason, statistics);
        EXPECT_NE(list.find("Analysis concluded", statistics), std::string::npos);
        const std::string console = readFile(dir / "run.stdout");
        if (c.signo == SIGINT) {
            EXPECT_EQ(count(console, "Do you wish to abort?"), 1u) << console;
            EXPECT_NE(console.find("No answer can be read: the run is aborted"), std::string::npos) << console;
        }
        EXPECT_NE(console.find(c.reason), std::string::npos) << console;
    }
}

TEST(RunProcess, ASecondRunOfADeckInItsFolderIsRefusedAndTheFirstKeepsItsFiles) {
    const std::string deck = "second_run_of_a_deck_in_its_folder.cir";
    const fs::path dir = folderWith(deck);
    const fs::path list = dir / "second_run_of_a_deck_in_its_folder.out";
    const fs::path raw = dir / "second_run_of_a_deck_in_its_folder.raw";
    EngineRun first(launch(dir, deck, "first"));
    ASSERT_TRUE(waitForBytes(raw, kEnoughData));

    // The second run stops at once, names the first run's process and
    // writes neither file.
    const std::string listBefore = readFile(list);
    const int status = EngineRun(launch(dir, deck, "second")).wait(10);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << exitText(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_TRUE(first.running()) << "the first run ended while the second ran";
    const std::string console = readFile(dir / "second.stdout") + readFile(dir / "second.stderr");
    EXPECT_NE(console.find("The list file '" + list.string() + "' is in use by another run (process " +
                           std::to_string(first.pid()) + "): this run is not started"),
              std::string::npos)
        << console;
    EXPECT_EQ(readFile(list).rfind(listBefore, 0), 0u) << "the first run's list file was rewritten";

    // The first run goes on in its own files and ends as one run.
    ASSERT_TRUE(waitForBytes(raw, 2 * kEnoughData));
    first.signal(SIGTERM);
    const int firstStatus = first.wait(20);
    ASSERT_TRUE(firstStatus != -1 && WIFEXITED(firstStatus)) << exitText(firstStatus);
    expectStepResponseUpTo(raw, 3e-3);
    const std::string text = readFile(list);
    EXPECT_EQ(count(text, "Halvern Version"), 1u) << text;
    EXPECT_EQ(count(text, "Run statistics"), 1u) << text;

    // With the first run gone, the list file is free again.
    const int fd = ::open(list.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(fd);
}

TEST(RunProcess, AConsoleRunMapsNoSharedMemoryAndAKilledOneLeavesNone) {
    const std::string deck = "long_transient_ended_by_signal.cir";
    const fs::path dir = folderWith(deck);
    EngineRun run(launch(dir, deck, "run"));
    const pid_t pid = run.pid();
    ASSERT_TRUE(waitForBytes(dir / "long_transient_ended_by_signal.raw", kEnoughData));
    // Writing points, the run's result buffers are in its own memory.
    const std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/dev/shm/"), std::string::npos) << maps;
    run.signal(SIGKILL);
    run.wait(20);
    const std::string mine = "halvern-ring-" + std::to_string(pid) + "-";
    for (const auto& e : fs::directory_iterator("/dev/shm"))
        EXPECT_NE(e.path().filename().string().rfind(mine, 0), 0u) << e.path();
    // Killed outright, the raw file is still readable up to its counted points.
    std::vector<rawtest::Plot> plots;
    std::string error;
    EXPECT_TRUE(rawtest::readRawFile((dir / "long_transient_ended_by_signal.raw").string(), plots, error)) << error;
}

TEST(RunProcess, ARunCompletesWhereSharedMemoryHasNoRoom) {
    // /dev/shm of one page: buffers there would raise SIGBUS at their
    // second page.
    const std::string deck = "rc_step_without_shared_memory.cir";
    const fs::path dir = folderWith(deck);
    const int status = EngineRun(launch(dir, deck, "run", "4k")).wait(60);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no mount namespace can be made here";
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << exitText(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir / "run.stdout");
    expectStepResponseUpTo(dir / "rc_step_without_shared_memory.raw", 5e-3 * 0.999);
}

TEST(RunProcess, AtStartUpTheRingsOfDeadRunsAreRemoved) {
    // A run killed while a front end read its rings left them; the next
    // engine to start removes those whose process is gone, and no other.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string hex = "00112233445566778899aabbccddeeff";
    const std::string left = "/halvern-ring-" + std::to_string(dead) + "-" + hex;
    const std::string live = "/halvern-ring-" + std::to_string(::getpid()) + "-" + hex;
    for (const std::string& n : {left, live}) {
        const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << n << ": " << std::strerror(errno);
        ::close(fd);
    }
    const std::string deck = "rc_step_without_shared_memory.cir";
    const fs::path dir = folderWith(deck);
    const int status = EngineRun(launch(dir, deck, "run")).wait(60);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);
    EXPECT_FALSE(fs::exists("/dev/shm" + left));
    EXPECT_TRUE(fs::exists("/dev/shm" + live));
    ::shm_unlink(left.c_str());
    ::shm_unlink(live.c_str());
}
