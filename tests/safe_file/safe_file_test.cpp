// The one safe-file writer behind every save (imageio's, the GIMP export's,
// the thumbnail PNG's): each case of links, names and limits run once
// against each way of writing.
#include "safe_file.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvo::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Mode {
    const char* name;
    WriteOptions options;
};

const Mode kModes[] = {
    {"replace, always flushed", {WriteMode::Replace, Durability::Always, nullptr}},
    {"replace, flushed when replacing", {WriteMode::Replace, Durability::WhenReplacing, nullptr}},
    {"in place", {WriteMode::InPlace, Durability::WhenReplacing, nullptr}},
};

Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SafeFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tarvo-safe-file-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& leaf) const { return (dir / leaf).string(); }

    fs::path dir;
};

// What each case starts with, writes to, and what must hold after.
struct Case {
    const char* name;
    // Files made first: name and contents ("->x" makes a symbolic link to x,
    // "=x" a hard link of x).
    std::vector<std::pair<std::string, std::string>> before;
    std::string target;
    const char* notOnto; // a leaf, or null
    // nullopt: success and the target reads the new bytes; otherwise the
    // problem, and every file of `before` keeps its contents.
    std::optional<WriteProblem> problem;
    // Entries of the folder afterwards (no temporary left).
    std::vector<std::string> after;
};

const std::string kLong(255 - 4, 'n');

const Case kCases[] = {
    {"new file", {}, "new.bmp", nullptr, std::nullopt, {"new.bmp"}},
    {"existing file", {{"old.bmp", "the old file"}}, "old.bmp", nullptr, std::nullopt, {"old.bmp"}},
    {"link to a file: written through",
     {{"target.bmp", "the old target"}, {"link.bmp", "->target.bmp"}},
     "link.bmp",
     nullptr,
     std::nullopt,
     {"link.bmp", "target.bmp"}},
    {"dangling link: refused, nothing made",
     {{"dangling.bmp", "->planted.bmp"}},
     "dangling.bmp",
     nullptr,
     WriteProblem::DanglingLink,
     {"dangling.bmp"}},
    {"the input itself",
     {{"in.bmp", "the input"}},
     "in.bmp",
     "in.bmp",
     WriteProblem::OntoInput,
     {"in.bmp"}},
    {"the input through a link",
     {{"in.bmp", "the input"}, {"out.png", "->in.bmp"}},
     "out.png",
     "in.bmp",
     WriteProblem::OntoInput,
     {"in.bmp", "out.png"}},
    {"the input by a hard link",
     {{"in.bmp", "the input"}, {"out.png", "=in.bmp"}},
     "out.png",
     "in.bmp",
     WriteProblem::OntoInput,
     {"in.bmp", "out.png"}},
    {"another file than the input",
     {{"in.bmp", "the input"}},
     "out.png",
     "in.bmp",
     std::nullopt,
     {"in.bmp", "out.png"}},
    // Longer than a temporary named after it could be.
    {"a name of 255 bytes, new", {}, kLong + ".bmp", nullptr, std::nullopt, {kLong + ".bmp"}},
    {"a name of 255 bytes, replaced",
     {{kLong + ".bmp", "the old file"}},
     kLong + ".bmp",
     nullptr,
     std::nullopt,
     {kLong + ".bmp"}},
    {"a name that is not UTF-8",
     {{"old\xff.bmp", "old"}},
     "old\xff.bmp",
     nullptr,
     std::nullopt,
     {"old\xff.bmp"}},
    {"a folder", {}, "sub", nullptr, WriteProblem::System, {"sub"}},
    {"a missing folder", {}, "none/x.bmp", nullptr, WriteProblem::System, {}},
};

TEST_F(SafeFile, LinksNamesAndInputsInEveryMode) {
    const Bytes bytes = bytesOf("the new bytes");
    for (const Mode& mode : kModes) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (std::string(c.name) == "a folder")
                fs::create_directory(dir / "sub");
            for (const auto& [leaf, contents] : c.before) {
                if (contents.starts_with("->"))
                    fs::create_symlink(contents.substr(2), dir / leaf);
                else if (contents.starts_with("="))
                    fs::create_hard_link(dir / contents.substr(1), dir / leaf);
                else
                    put(dir / leaf, contents);
            }
            WriteOptions options = mode.options;
            const std::string input = c.notOnto ? at(c.notOnto) : std::string();
            options.notOnto = c.notOnto ? input.c_str() : nullptr;
            const auto failure = writeFile(at(c.target), bytes, options);
            EXPECT_EQ(entries(dir), c.after);
            if (!c.problem) {
                EXPECT_FALSE(failure) << failure->message;
                EXPECT_EQ(readBytes(dir / c.target), bytes);
                if (std::string(c.name).starts_with("link")) {
                    EXPECT_TRUE(fs::is_symlink(dir / c.target));
                }
                continue;
            }
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->problem, *c.problem);
            EXPECT_FALSE(failure->message.empty());
            for (const auto& [leaf, contents] : c.before)
                if (!contents.starts_with("->") && !contents.starts_with("=")) {
                    EXPECT_EQ(readBytes(dir / leaf), bytesOf(contents)) << leaf;
                }
        }
    }
}

// A replaced file keeps its permissions; in place it stays the same file
// (a holder of it reads the new bytes); a new file gets what any new file
// gets.
TEST_F(SafeFile, PermissionsAndIdentity) {
    const Bytes bytes = bytesOf("the new bytes");
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const fs::path old = dir / "kept.bmp";
        put(old, "the old file");
        ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(old.c_str(), &before), 0);
        ASSERT_FALSE(writeFile(old.string(), bytes, mode.options));
        struct stat after {};
        ASSERT_EQ(::stat(old.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_ino == before.st_ino, mode.options.mode == WriteMode::InPlace);
        EXPECT_EQ(readBytes(old), bytes);

        const fs::path fresh = dir / "fresh.bmp";
        fs::remove(fresh);
        ASSERT_FALSE(writeFile(fresh.string(), bytes, mode.options));
        const fs::path plain = dir / "plain.bmp";
        std::ofstream{plain};
        EXPECT_EQ(fs::status(fresh).permissions(), fs::status(plain).permissions());
        fs::remove(plain);
    }
}

// Limits: over `ulimit -f` (SIGXFSZ ignored, as the tests of the programs
// run) and on a full disk. The old file keeps its bytes when replaced, is
// left empty in place; nothing partial, no temporary.
struct Limit {
    const char* name;
    bool fullDisk; // else the file-size limit
};

TEST_F(SafeFile, FileSizeLimitAndFullDisk) {
    const Bytes big(256 * 1024, 0x42);
    for (const Limit limit : {Limit{"file-size limit", false}, Limit{"full disk", true}}) {
        fs::path folder = dir / (limit.fullDisk ? "disk" : "limit");
        fs::create_directory(folder);
        bool mounted = false;
        if (limit.fullDisk) {
            mounted = ::mount("tarvo-safe-file", folder.c_str(), "tmpfs", 0, "size=128k") == 0;
            if (!mounted) {
                std::cout << "full disk not tried: mounting a tmpfs needs root\n";
                continue;
            }
        }
        for (const Mode& mode : kModes) {
            for (const bool exists : {true, false}) {
                SCOPED_TRACE(std::string(limit.name) + ", " + mode.name +
                             (exists ? ", replacing" : ", new"));
                const fs::path target = folder / "out.bmp";
                fs::remove(target);
                if (exists)
                    put(target, "the old file");
                // In a child, so that the limit and the ignored signal stay
                // there.
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    if (!limit.fullDisk) {
                        const rlimit r{64 * 1024, 64 * 1024};
                        ::setrlimit(RLIMIT_FSIZE, &r);
                    }
                    const auto failure = writeFile(target.string(), big, mode.options);
                    std::_Exit(failure && failure->problem == WriteProblem::System ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "the write did not fail";
                if (!exists) {
                    EXPECT_EQ(entries(folder), std::vector<std::string>{});
                } else if (mode.options.mode == WriteMode::InPlace) {
                    EXPECT_EQ(readBytes(target), Bytes{});
                } else {
                    EXPECT_EQ(readBytes(target), bytesOf("the old file"));
                }
                if (exists) {
                    EXPECT_EQ(entries(folder), std::vector<std::string>{"out.bmp"});
                }
            }
        }
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
}

} // namespace
} // namespace tarvo::files
