// Sandboxes; sandbox.h says what each part does.

#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace harness {

namespace {

// Runs the program in a sandbox on a fixed set of inputs, and checks its output, its status, the
// input it leaves and the peek offset against a plain reading of the same bytes. The inputs are
// shared by every such check, whatever the feed. Callers can first narrow their feeds to those the
// machine offers.
std::vector<std::string> inputs()
{
    return {"4 7 4 rest", "5\n5\n5\ntail", " 12 7 123 odd", "1 2 34 odd",
            std::string(100 << 10, ' ') + "1 2 3 after"};
}

}  // namespace

std::vector<Feed> available_of(const std::vector<Feed> &feeds)
{
    std::vector<Feed> here;
    for (const Feed &feed : feeds)
        if (available(feed))
            here.push_back(feed);
    return here;
}

// `error` shapes only the expected error line; it does not set what the sandbox refuses.
void expect_kept(const Feed &feed, const Redirect &sandbox, const Kept &kept, int error)
{
    for (const std::string &input : inputs()) {
        // Shows the last 12 bytes at most, so the 100 KiB lead stays out of the trace; min keeps
        // the subtraction from wrapping on shorter inputs.
        SCOPED_TRACE(testing::PrintToString(
            input.substr(input.size() - std::min<std::size_t>(input.size(), 12))));
        SharedInput shared(feed, {input});
        const Outcome outcome = run_on(shared, sandbox);
        // Asked before rest(), so that it is the offset the run itself left.
        const int peek_offset = feed.peek_offset() >= 0 ? shared.peek_offset() : -1;
        const std::string rest = shared.rest();
        const PlainReading plain = read_plainly(input);
        // Starts as the plain reader's count; the branches below adjust it, and the later checks
        // all rely on it.
        std::size_t used = plain.used;
        if (kept.way == Kept::failed || kept.way == Kept::failed_closing) {
            const bool answered = kept.way == Kept::failed_closing;
            EXPECT_EQ(outcome.out, answered ? prompts + plain.verdict + "\n" : kept.out);
            EXPECT_EQ(outcome.err, "equality-check: " + std::string(kept.what) + ": " +
                                       std::strerror(error) + "\n");
            EXPECT_EQ(outcome.status, 1);
            used = answered ? used : 0;
        } else {
            // A run reading single bytes also takes the one ending the third number: "4 7 4 rest"
            // has 6 used, not 5. The cap covers input that ends with the number.
            expect_answer(plain.verdict, outcome);
            if (kept.way == Kept::a_byte_at_once)
                used = std::min(used + 1, input.size());
        }
        EXPECT_EQ(rest.size(), input.size() - used);
        EXPECT_TRUE(rest == input.substr(used)) << "left: " << rest.substr(0, 40);
        if (feed.peek_offset() >= 0) {
            EXPECT_EQ(peek_offset, peek_offset_after(feed.peek_offset(), used));
        }
    }
}

}  // namespace harness
