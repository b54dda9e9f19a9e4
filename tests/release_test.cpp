// The kernel's release, told apart from its string as uname(2) gives it:
// the program believes a socket that says it has no peek offset only on a
// kernel older than the one where every TCP connection got one.

#include "release.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Checks release::at_least against a table of release strings, each paired with a major and minor
// number to ask about and the answer expected. One parameterized test body passes each row's text
// as a C string and compares the result, so a new case needs only a new row. The suite's last
// argument builds each test's name from the row and its place in the table.
struct Release {
    std::string text;
    int major;
    int minor;
    bool at_least;
};

class AKernelRelease : public testing::TestWithParam<Release> {};

TEST_P(AKernelRelease, IsAtLeastAnotherOnlyFromThatOn)
{
    const Release &r = GetParam();
    EXPECT_EQ(release::at_least(r.text.c_str(), r.major, r.minor), r.at_least)
        << r.text << " against " << r.major << "." << r.minor;
}

// The parts count as numbers, not text: "6.9" is before 6.10 and "6.100.1" after it. A missing
// minor settles nothing unless the major does, so "7" passes and "6" does not. In "6.9:" the colon
// follows '9' in ASCII: taken for a digit it would give 9 * 10 + 10 = 100 and wrongly pass.
INSTANTIATE_TEST_SUITE_P(Release, AKernelRelease,
                         testing::ValuesIn(std::vector<Release>{
                             {"6.10.0", 6, 10, true},
                             {"6.10", 6, 10, true},
                             {"6.9.12", 6, 10, false},
                             {"6.9", 6, 10, false},
                             {"6.19", 6, 10, true},
                             {"6.1.0-28-amd64", 6, 10, false},
                             {"6.18.0-15-amd64", 6, 10, true},
                             {"6.100.1", 6, 10, true},
                             {"6", 6, 10, false},
                             {"6-rc1", 6, 10, false},
                             {"6.9:", 6, 10, false},
                             {"7.0.0", 6, 10, true},
                             {"7", 6, 10, true},
                             {"10.2", 6, 10, true},
                             {"16.0", 6, 10, true},
                             {"5.15.0", 6, 10, false},
                             {"5.19", 6, 10, false},
                             {"2.6.78", 6, 10, false},
                             {"", 6, 10, false},
                             {"x6.18", 6, 10, false},
                             {"5.15", 5, 16, false},
                             {"5.16", 5, 16, true},
                             {"15.0", 16, 0, false},
                             {"16.0", 16, 0, true},
                         }),
                         [](const testing::TestParamInfo<Release> &info) {
                             std::string name = "Release";
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name; the cast is needed because isalnum is undefined for a
                             // negative char.
                             for (const char c : info.param.text)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             // The index keeps names unique, as the suite requires, even where
                             // texts differ only in punctuation: "6.9" gives
                             // Release6_9Against6_10_3.
                             return name + "Against" + std::to_string(info.param.major) + "_" +
                                    std::to_string(info.param.minor) + "_" +
                                    std::to_string(info.index);
                         });

}  // namespace
