// A fuzz target for libFuzzer: each input chooses a kind of standard input,
// a peek offset, up to two calls a sandbox refuses and the error it refuses
// them with, and the text, in pieces; the program then runs twice in turn on
// that shared input, and each run is held to what a plain reader makes of
// the text: the right answer or an honest error, never a wrong answer, and
// the input left where the reads stopped, or as far on as the kind of input
// allows. A run that breaks that, or hangs, aborts the fuzzer, which keeps
// the input that did it.

#include "harness.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

// The kinds of standard input the fuzzer chooses from; TCP where the
// loopback is up.
std::vector<Feed> kinds()
{
    std::vector<Feed> each = {Feed::file(),
                              Feed::pipe(),
                              Feed::pipe().all_at_once(),
                              Feed::packets(),
                              Feed::socket(),
                              Feed::socket().all_at_once(),
                              Feed::records(),
                              Feed::records().all_at_once(),
                              Feed::datagrams().all_at_once()};
    if (available(Feed::tcp()))
        each.push_back(Feed::tcp());
    return each;
}

// A call a sandbox may refuse, on a descriptor or any, with an option where
// one tells it; the dynamic loader's own calls (read, mmap, openat of the C
// library) are refused only on descriptors it never uses.
struct Refusable {
    long call;
    int fd;
    long option = -1;
};

const std::vector<Refusable> &refusable()
{
    static const std::vector<Refusable> calls = {
        {__NR_lseek, STDIN_FILENO},
        {__NR_pread64, STDIN_FILENO},
        {__NR_read, STDIN_FILENO},
        {__NR_pipe2, any_descriptor},
        {__NR_tee, any_descriptor},
        {__NR_splice, any_descriptor},
        {__NR_ioctl, any_descriptor},
        {__NR_poll, any_descriptor},
        {__NR_getsockopt, STDIN_FILENO},
        {__NR_getsockopt, STDIN_FILENO, SO_PEEK_OFF},
        {__NR_setsockopt, STDIN_FILENO},
        {__NR_recvfrom, STDIN_FILENO},
        {__NR_recvmsg, STDIN_FILENO},
        {__NR_fcntl, any_descriptor},
        {__NR_rt_sigprocmask, any_descriptor},
        {__NR_openat, AT_FDCWD, O_WRONLY | O_CLOEXEC},
        {__NR_write, STDOUT_FILENO},
        {__NR_write, STDERR_FILENO},
        {__NR_writev, any_descriptor},
        {__NR_close, STDOUT_FILENO},
    };
    return calls;
}

// One fuzz input, read a byte at a time from its head; the text is what
// is left.
class Choices {
public:
    Choices(const std::uint8_t *data, std::size_t size)
        : bytes_(reinterpret_cast<const char *>(data), size)
    {
    }

    std::size_t next(std::size_t choices)
    {
        if (bytes_.empty())
            return 0;
        const auto byte = static_cast<unsigned char>(bytes_.front());
        bytes_.remove_prefix(1);
        return byte % choices;
    }

    std::string_view rest() const
    {
        return bytes_;
    }

private:
    std::string_view bytes_;
};

// The text cut into up to three pieces, none of them empty, as an empty
// record would end the input.
std::vector<std::string> pieces_of(std::string_view text, Choices &choices)
{
    std::vector<std::string> pieces;
    const std::size_t cuts = choices.next(3);
    for (std::size_t i = 0; i < cuts && text.size() > 1; ++i) {
        const std::size_t at = 1 + choices.next(text.size() - 1);
        pieces.emplace_back(text.substr(0, at));
        text.remove_prefix(at);
    }
    if (!text.empty())
        pieces.emplace_back(text);
    return pieces;
}

[[noreturn]] void broken(const std::string &what)
{
    static_cast<void>(std::fprintf(stderr, "fuzz_dialogue: %s\n", what.c_str()));
    std::abort();
}

// A run's reads: where in the text they started, and how many bytes of it
// they used.
struct Reads {
    std::size_t start;
    std::size_t used;
};

// Where a run whose reads were `reads` may leave the text, of `total`
// bytes: just past what they used, or past the character that stopped the
// third number too, where the input is read a byte at a time; and where
// the input keeps its `pieces`, as records and packets do, at the end of
// the piece the reads stopped in or the one that holds the character after.
std::set<std::size_t> places_left(const std::vector<std::string> &pieces, std::size_t total,
                                  Reads reads)
{
    const std::size_t stop = reads.start + reads.used;
    std::set<std::size_t> places = {stop, std::min(stop + 1, total)};
    std::size_t end = 0;
    for (const std::string &piece : pieces) {
        const std::size_t begin = end;
        end += piece.size();
        if ((stop > begin && stop <= end) || (stop >= begin && stop < end))
            places.insert(end);
    }
    return places;
}

// Holds one run's outcome to its form: an answer and nothing on standard
// error, or status 1 and one line that says why.
void check_form(const Outcome &outcome)
{
    if (outcome.status == 0) {
        if (!outcome.err.empty())
            broken("answered, but said \"" + outcome.err + "\"");
        return;
    }
    if (outcome.status != 1)
        broken("ended with status " + std::to_string(outcome.status) + ": " + outcome.err);
    const std::string_view head = "equality-check: ";
    if (outcome.err.compare(0, head.size(), head) != 0 || outcome.err.back() != '\n' ||
        std::count(outcome.err.begin(), outcome.err.end(), '\n') != 1)
        broken("failed without one line of diagnostic: \"" + outcome.err + "\"");
}

// Whether the outcome is what a plain reader makes of `text`: its answer,
// or, where the run failed, no more of it than the prompts and the answer.
bool agrees(const Outcome &outcome, std::string_view text)
{
    const std::string answer = prompts + read_plainly(text).verdict + "\n";
    if (outcome.status == 0)
        return outcome.out == answer;
    return answer.compare(0, outcome.out.size(), outcome.out) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::vector<Feed> each_kind = kinds();
    Choices choices(data, size);
    Feed feed = each_kind[choices.next(each_kind.size())];
    const std::size_t offset = choices.next(20);
    const bool has_peek_offset = feed.source() == Source::socket || feed.source() == Source::tcp ||
                                 feed.source() == Source::records ||
                                 feed.source() == Source::datagrams;
    if (has_peek_offset && offset < 12)
        feed = feed.with_peek_offset(static_cast<int>(offset));
    std::vector<Redirect> sandbox;
    std::set<long> refused;
    const int error = refusals[choices.next(refusals.size())];
    for (int i = 0; i < 2; ++i)
        if (const std::size_t which = choices.next(refusable().size() + 2);
            which < refusable().size()) {
            const Refusable &r = refusable()[which];
            sandbox.push_back(refusing(r.call, r.fd, error, r.option));
            refused.insert(r.call);
        }
    // A file whose offset neither lseek nor a read can move stays where it
    // was, which loses nothing.
    const bool offset_stays = feed.source() == Source::file && refused.count(__NR_lseek) != 0 &&
                              refused.count(__NR_read) != 0;
    const std::string_view text = choices.rest().substr(0, 4096);
    std::vector<std::string> pieces = pieces_of(text, choices);
    if (feed.source() == Source::datagrams)
        pieces.insert(pieces.end(), 2, "");  // the end, for each run: datagrams have none else
    const std::string whole(text);
    const bool keeps_pieces = feed.source() == Source::packets ||
                              feed.source() == Source::records ||
                              feed.source() == Source::datagrams;
    const std::vector<std::string> kept = keeps_pieces ? pieces : std::vector<std::string>{};

    SharedInput input(feed, pieces);
    const Redirect sandboxed = together(sandbox);
    // Where each run may have started and left the text: a plain reader's
    // places, as far on as the kind of input allows; a run that failed
    // took no more, and may have taken less.
    std::set<std::size_t> starts = {0};
    for (int run = 0; run < 2; ++run) {
        const Outcome outcome = run_on(input, sandboxed);
        check_form(outcome);
        std::set<std::size_t> left;
        for (const std::size_t start : starts) {
            const std::string_view from = std::string_view(whole).substr(start);
            if (!agrees(outcome, from))
                continue;
            const std::set<std::size_t> places =
                places_left(kept, whole.size(), {start, read_plainly(from).used});
            for (std::size_t place = outcome.status == 0 ? *places.begin() : start;
                 place <= *places.rbegin(); ++place)
                if (outcome.status != 0 || places.count(place) != 0)
                    left.insert(place);
            if (offset_stays)
                left.insert(start);
        }
        if (left.empty())
            broken("run " + std::to_string(run + 1) + " on " + feed.name() + " gave \"" +
                   outcome.out + "\" and status " + std::to_string(outcome.status) + " and \"" +
                   outcome.err + "\", which no plain reader of the text gives");
        starts = left;
        if (outcome.status != 0)
            break;
    }
    const int peek_offset = feed.peek_offset() >= 0 ? input.peek_offset() : -1;
    const std::string rest = input.rest();
    const std::size_t taken = whole.size() - std::min(rest.size(), whole.size());
    if (rest != whole.substr(taken) || starts.count(taken) == 0)
        broken("left " + std::to_string(rest.size()) + " bytes of " + std::to_string(whole.size()) +
               " on " + feed.name());
    if (feed.peek_offset() >= 0 && peek_offset != peek_offset_after(feed.peek_offset(), taken))
        broken("left the peek offset at " + std::to_string(peek_offset) + " on " + feed.name() +
               " having taken " + std::to_string(taken));
    if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
        broken("the harness found a fault, above");
    return 0;
}
