// Replays the fuzz seeds and every input kept from a fuzz finding through the
// same checks the fuzz targets make, so that a fault once found stays fixed.
// The inputs live in fuzz/corpus/<target>/ and fuzz/crashes/<target>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../../fuzz/entry_check.hpp"
#include "../../fuzz/file_reader_check.hpp"
#include "../../fuzz/key_decoder_check.hpp"
#include "../../fuzz/program_check.hpp"
#include "../../fuzz/screen_check.hpp"
#include "../../fuzz/shaped_read_check.hpp"

namespace bifolix {
namespace {

namespace fs = std::filesystem;

const fs::path fuzz_folder = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz";

using Check = void (*)(std::string_view);

// The in-process targets; "program" runs the built program instead.
const std::map<std::string, Check> in_process_checks = {
    {"entry", fuzz::check_entry},
    {"file_reader", fuzz::check_file_reader},
    {"key_decoder", fuzz::check_key_decoder},
    {"screen", fuzz::check_screen},
    {"shaped_read", fuzz::check_shaped_read},
};

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The seeds and the kept findings of one target, in name order.
std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "crashes"}) {
        const fs::path folder = fuzz_folder / kind / target;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Runs one check on one input; what it found, or "" when it holds.
template <typename Run>
std::string failure_of(Run&& run) {
    try {
        run();
    } catch (const fuzz::CheckFailure& failure) {
        return failure.what();
    } catch (const Error& e) {
        return "error " + std::to_string(e.number()) + " escaped";
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
    return "";
}

TEST(FuzzRegression, EveryFolderIsATarget) {
    ASSERT_TRUE(fs::is_directory(fuzz_folder / "corpus")) << fuzz_folder;
    for (const char* kind : {"corpus", "crashes"}) {
        if (!fs::is_directory(fuzz_folder / kind)) continue;
        for (const auto& entry : fs::directory_iterator(fuzz_folder / kind)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(in_process_checks.count(name) == 1 || name == "program")
                << "no fuzz target named " << entry.path();
        }
    }
}

TEST(FuzzRegression, InProcessTargetsHoldOnEveryKeptInput) {
    for (const auto& [target, check] : in_process_checks) {
        const std::vector<fs::path> inputs = inputs_of(target);
        EXPECT_FALSE(inputs.empty()) << "no seeds for " << target;
        for (const fs::path& input : inputs) {
            const std::string bytes = bytes_of(input);
            const std::string failure = failure_of([&] { check(bytes); });
            EXPECT_EQ("", failure) << input;
        }
    }
}

// The program check itself, on stand-ins that end badly: each must be caught.
TEST(FuzzRegression, ProgramCheckCatchesBadEnds) {
    struct Case {
        const char* script;
        const char* reason;
    };
    const Case cases[] = {
        {"exit 0", ""},
        {"cat >/dev/null; exit 3", "status 3"},
        {"kill -SEGV $$", "signal 11"},
        {"echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow' >&2", "sanitizer report"},
        {"sleep 5", "did not end"},
        {"echo x > \"$BIFOLIX_PRINTER\"; exit 0", ""},
    };
    char folder[] = "/tmp/fuzz_regression_test.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path script = fs::path(folder) / "stand-in";
        std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(script, fs::perms::owner_all);
        fuzz::ProgramRunner runner(script.string(), 300);
        const std::string failure = failure_of([&] { runner.run("0\r"); });
        if (*c.reason == '\0') {
            EXPECT_EQ("", failure);
        } else {
            EXPECT_NE(std::string::npos, failure.find(c.reason)) << failure;
        }
    }
    fs::remove_all(folder);
}

// The program built beside this test; the inputs run as the program target runs them.
TEST(FuzzRegression, ProgramHoldsOnEveryKeptInput) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bifolix";
    if (!fs::exists(program)) GTEST_SKIP() << "not built: " << program;
    const std::vector<fs::path> inputs = inputs_of("program");
    ASSERT_FALSE(inputs.empty());
    fuzz::ProgramRunner runner(program.string());
    for (const fs::path& input : inputs) {
        const std::string bytes = bytes_of(input);
        const std::string failure = failure_of([&] { runner.run(bytes); });
        EXPECT_EQ("", failure) << input;
    }
    EXPECT_GT(runner.printed(), 0u) << "no input reached the printer";
}

}  // namespace
}  // namespace bifolix
