// A file of more lines than a single-precision count holds exactly: the
// sheets still end with the end-of-file lines, not with the end of the run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

TEST(LongFile, MoreLinesThanANumberCountsStillEndsWithFineDelFile) {
    constexpr long lines = 17'000'000;  // past 16,777,216
    constexpr long sheets = lines / 160;
    e2e::Sandbox box;
    box.write("long.txt", std::string(lines, '\r'));  // empty lines, one byte each
    box.write("keys", "\nlong.txt\n" + std::string(sheets - 1, '\n') + "0\n");
    // Only the start and the end of the output are kept: it is 1.4 GB.
    const e2e::StreamResult r = e2e::run_stream(
        {"/bin/sh", "-c", "\"$0\" --keys < keys | { head -c 2000; tail -c 2000; }", BIFOLIX_BINARY},
        "", {{"BIFOLIX_PRINTER", "/nonexistent"}}, 120000, box.dir());
    ASSERT_EQ(0, r.status) << r.err;
    // The count itself is a Number and shows where it stopped growing.
    EXPECT_NE(std::string::npos,
              r.out.find(" File long.txt di  1.677722E+07   linee e di  104858  Pagine\n"))
        << r.out.substr(0, 2000);
    EXPECT_NE(std::string::npos, r.out.find("\n Fine del file              long.txt\n\n\n"))
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(std::string::npos, r.out.find(" Scegli il Comando 0\n"));
}

}  // namespace
