// The dialogue: how the program reads numbers, answers them, and talks
// with a user at a terminal.

#include "harness.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace harness;

using namespace std::string_view_literals;

// An input, and the answer to it.
struct Answered : Row {
    std::string input;
    const std::string *verdict;
};

Answered answered(std::string_view input, const std::string &verdict)
{
    return {{input_name(input)}, std::string(input), &verdict};
}

class Answers : public testing::TestWithParam<Answered> {};

TEST_P(Answers, WithOneVerdictLine)
{
    expect_answer(*GetParam().verdict, run({GetParam().input}));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Answers,
    testing::Values(
        // the verdicts, and the equal pair in each position
        answered("5 5 5", all_equal), answered("1\n1\n2\n", two_equal),
        answered("1\n2\n1\n", two_equal), answered("2\n1\n1\n", two_equal),
        answered("1 2 3", all_different),
        // signs, zeros and leading zeros: always base ten
        answered("-1 -1 1", two_equal), answered("0 -0 +0", all_equal),
        answered("10 010 +10", all_equal), answered("0000000000000000000007 7 +007", all_equal),
        answered("-08 -8 8", two_equal),
        // the ends of the 32-bit range, compared exactly
        answered("2147483647 -2147483648 2147483647", two_equal),
        answered("-2147483648 -2147483647 2147483646", all_different),
        // out of range: saturates to the nearer end, never wraps
        answered("4294967296 0 1", all_different),
        answered("2147483648 2147483646 0", all_different),
        answered("2147483648 2147483647 0", two_equal),
        answered("-2147483649 -2147483648 0", two_equal),
        answered("-2147483649 -2147483647 0", all_different),
        answered("99999999999999999999999999 2147483647 2147483647", all_equal),
        answered("-99999999999999999999999999 -2147483648 -2147483648", all_equal),
        // every kind of white space between distinct values, and every layout
        answered("1\t2\t3", all_different), answered("1\v2\f3", all_different),
        answered("1\r2\n3", all_different), answered("7 7 8\n", two_equal),
        answered("7 7 8", two_equal), answered("\t7\n\n\n 7 \r\n\v\f 7\n", all_equal),
        answered("  \n 1\n\n2\n\n\n3   \n", all_different),
        // stop characters stay unread, so every later read stops at them
        answered("1.5", two_equal), answered("0x10 5 16", all_equal),
        answered("12abc 12 12", two_equal), answered("abc", all_equal),
        answered("7 x 7", two_equal),
        // NUL, no-break space and next line are no white space: they stop reads
        answered("5\0 5 5"sv, two_equal), answered("5\xA0 5 5", two_equal),
        answered("5\x85 5 5", two_equal),
        // a sign with no digit after it is used up, not what follows
        answered("- 5 5", two_equal), answered("+-5 1 1", all_different),
        answered("-x 1 1", all_equal),
        // a zero before a sign is a number of its own
        answered("0-5 1 1", all_different),
        // too few values, or none: the missing ones read as 0
        answered("3", two_equal), answered("3 3", two_equal), answered("0 0", all_equal),
        answered("9 8", all_different), answered("", all_equal), answered(" \n\n\t", all_equal)),
    NamedForItsRow());

// Runs are told 64 bytes a step: a whole block of a byte outside every run,
// or one byte outside the run deep inside a block, must stop it.
std::string times(std::size_t count, char byte)
{
    return std::string(count, byte);
}

INSTANTIATE_TEST_SUITE_P(RunsThatFillWholeBlocks, Answers,
                         testing::Values(answered(times(64, '\xd5') + " 5 6", all_equal),
                                         answered(times(64, '1') + " 2147483647 5", two_equal),
                                         answered(times(63, '9') + ": 5 6", two_equal),
                                         answered(times(40, ' ') + "!" + times(23, ' ') + "1 2 3",
                                                  all_equal)),
                         NamedForItsRow());

TEST(Dialogue, IgnoresItsArguments)
{
    const Command with_arguments{PROGRAM_PATH, "--help", "-v", "1", "2", "3"};
    expect_answer(two_equal, run({"4 7 4"}, nullptr, with_arguments));
}

// Long runs are told a block of bytes at a time. A character just outside
// the run, at any place in the first two blocks or past them, must end it
// there, and what follows then answers otherwise than had the run gone on.
// The characters of the run are mixed through it.
struct RunKind {
    const char *name;
    std::string run;  // cycled to the length wanted
    std::string before;
    std::string stops;  // characters just outside the run, the first a usual one
    std::string after;
    const std::string &verdict;
};

// A kind of run, and one character that stops it.
struct Stopped : Row {
    const RunKind *kind;
    char stop;
    bool everywhere;  // stops the run at every length, not at the ends of the blocks alone
};

std::vector<Stopped> every_stop()
{
    static const RunKind kinds[] = {
        // every read stops at the stop: 0 0 0; past it, 7 7 0
        {"blanks", " \t\n\v\f\r", "", std::string("!\b\x0e\x1f\0\x8c\xa0", 7), "7 7", all_equal},
        // -0, then the stop stops the rest: 0 0 0; past it, -7 0 0
        {"zeros, then another character", "0", "-", "/:p\xb0", " 7 0", all_equal},
        // the digit counts: -1 7 0; taken for a zero, 0 7 0
        {"zeros, then a digit", "0", "-", "159", " 7 0", all_different},
        // a large number, then the stop stops the rest: N 0 0; past it, N 2 0
        {"digits", "1234567890", "1", std::string(":/a\xb1\0", 5), "2 2", two_equal},
    };
    std::vector<Stopped> each;
    for (const RunKind &kind : kinds)
        for (std::size_t i = 0; i < kind.stops.size(); ++i)
            each.push_back({{test_name(kind.name) + "_" + input_name(kind.stops.substr(i, 1))},
                            &kind,
                            kind.stops[i],
                            i == 0});
    return each;
}

class Runs : public testing::TestWithParam<Stopped> {};

// Every stop at the ends of the blocks, the first everywhere.
TEST_P(Runs, EndAtTheFirstCharacterOutsideThemWhereverItStands)
{
    const RunKind &kind = *GetParam().kind;
    for (std::size_t length = 0; length <= 2 * 64 + 2; ++length) {
        const bool at_an_end = length % 64 < 2 || length % 64 > 61;
        if (!at_an_end && !GetParam().everywhere)
            continue;
        std::string characters;
        for (std::size_t i = 0; i < length; ++i)
            characters += kind.run[i % kind.run.size()];
        SCOPED_TRACE(std::to_string(length) + " long");
        expect_answer(kind.verdict, run({kind.before + characters + GetParam().stop + kind.after}));
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogue, Runs, testing::ValuesIn(every_stop()), NamedForItsRow());

// A user at a terminal answers each prompt in turn, the terminal left
// blocking or non-blocking by the shell.
struct TerminalMode : Row {
    Redirect redirect;
};

class AtATerminal : public testing::TestWithParam<TerminalMode> {};

TEST_P(AtATerminal, EachPromptIsShownBeforeTheProgramWaits)
{
    Child terminal(Child::Streams::terminal, GetParam().redirect);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("4\n");
    EXPECT_EQ(terminal.read_until("Int B: "), "4\r\nInt B: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("7\n");
    EXPECT_EQ(terminal.read_until("Int C: "), "7\r\nInt C: ");
    EXPECT_TRUE(terminal.waits());
    terminal.send("4\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "4\r\n" + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, AtATerminal,
                         testing::Values(TerminalMode{{"blocking"}, nullptr},
                                         TerminalMode{{"non-blocking"}, make_input_non_blocking}),
                         NamedForItsRow());

TEST(Terminal, ThreeNumbersOnOneLineAnswerAtOnce)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("4 7 4\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"),
              "4 7 4\r\nInt B: Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Terminal, WhatIsTypedAfterTheNumbersOnTheirLineIsGoneWithThem)
{
    // A terminal gives a typed line a read, and the program reads it as it
    // comes, as any reader of a terminal does: the shell that reads on
    // starts at the next line.
    Child terminal(Child::Streams::terminal, nullptr,
                   {"sh", "-c", "\"$0\"; read -r rest; echo \"rest=$rest\"", PROGRAM_PATH});
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("4 7 4 and more\n");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"),
              "4 7 4 and more\r\nInt B: Int C: " + two_equal + "\r\n");
    EXPECT_TRUE(terminal.waits());
    terminal.send("next\n");
    EXPECT_EQ(terminal.read_until("rest=next\r\n"), "next\r\nrest=next\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Terminal, EndOfInputAtAPromptFinishesTheDialogue)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("5\n");
    EXPECT_EQ(terminal.read_until("Int B: "), "5\r\nInt B: ");
    terminal.send("\x04");  // Ctrl-D: no later read may wait for more
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

TEST(Terminal, CtrlDSendsAPartlyTypedNumberAndASecondEndsTheInput)
{
    Child terminal(Child::Streams::terminal);
    EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
    terminal.send("5\x04");
    EXPECT_EQ(terminal.read_until("5"), "5");
    EXPECT_TRUE(terminal.waits()) << "for the rest of the number";
    terminal.send("\x04");
    EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "Int B: Int C: " + two_equal + "\r\n");
    EXPECT_EQ(terminal.finish().status, 0);
}

// Puts the terminal on standard input in raw mode, without echo, a read
// returning what has come, or nothing once a tenth of a second passes
// with nothing: MIN 0, TIME 1.
void make_terminal_raw()
{
    termios settings{};
    tcgetattr(STDIN_FILENO, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

TEST(Terminal, InRawModeWithATimeAReadThatTimesOutEndsTheInput)
{
    // Blocking, a read that finds nothing within TIME returns nothing, which
    // is the end of input: the run answers with what it had.
    {
        SCOPED_TRACE("blocking");
        Child terminal(Child::Streams::terminal, make_terminal_raw);
        EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
        terminal.send("5 5");
        EXPECT_EQ(terminal.read_until(two_equal + "\r\n"), "Int B: Int C: " + two_equal + "\r\n");
        EXPECT_EQ(terminal.finish().status, 0);
    }
    // Left non-blocking, the terminal never says that TIME has run out: the
    // run waits for more for as long as none comes, long past TIME.
    {
        SCOPED_TRACE("non-blocking");
        Child terminal(Child::Streams::terminal, [] {
            make_terminal_raw();
            make_input_non_blocking();
        });
        EXPECT_EQ(terminal.read_until("Int A: "), "Int A: ");
        terminal.send("5 5");
        EXPECT_EQ(terminal.read_until("Int B: "), "Int B: ");
        EXPECT_TRUE(terminal.waits());
        terminal.send(" 5\n");
        EXPECT_EQ(terminal.read_until(all_equal + "\r\n"), "Int C: " + all_equal + "\r\n");
        EXPECT_EQ(terminal.finish().status, 0);
    }
}

}  // namespace
