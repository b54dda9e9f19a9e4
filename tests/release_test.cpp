// The kernel's release, told apart from its string as uname(2) gives it:
// the program believes a socket that says it has no peek offset only on a
// kernel older than the one where every TCP connection got one.

#include "release.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Release {
    std::string text;
    bool at_least_6_10;
};

class AKernelRelease : public testing::TestWithParam<Release> {};

TEST_P(AKernelRelease, IsAtLeast6_10OnlyFromThatOn)
{
    EXPECT_EQ(release::at_least(GetParam().text.c_str(), 6, 10), GetParam().at_least_6_10)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Release, AKernelRelease,
                         testing::ValuesIn(std::vector<Release>{
                             {"6.10.0", true},
                             {"6.10", true},
                             {"6.9.12", false},
                             {"6.9", false},
                             {"6.1.0-28-amd64", false},
                             {"6.18.0-15-amd64", true},
                             {"6.100.1", true},
                             {"6", false},
                             {"6-rc1", false},
                             {"7.0.0", true},
                             {"7", true},
                             {"10.2", true},
                             {"5.15.0", false},
                             {"5.19", false},
                             {"2.6.78", false},
                             {"", false},
                             {"x6.18", false},
                             {"16.0", true},
                         }),
                         [](const testing::TestParamInfo<Release> &info) {
                             std::string name = "Release";
                             for (const char c : info.param.text)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + std::to_string(info.index);
                         });

}  // namespace
