// The same dialogue built on the C library's own conversion, for comparison.
#include <cstdio>

namespace {

// As in equality-check, a number that is not there counts as 0.
int read_int()
{
    int value = 0;
    if (std::scanf("%d", &value) != 1)  // NOLINT(cert-err34-c): scanf is the yardstick
        return 0;
    return value;
}

int ask(const char *prompt)
{
    static_cast<void>(std::fputs(prompt, stdout));
    static_cast<void>(std::fflush(stdout));
    return read_int();
}

}  // namespace

int main()
{
    const int a = ask("Int A: ");
    const int b = ask("Int B: ");
    const int c = ask("Int C: ");

    int equal_pairs = (a == b) + (a == c);
    if (equal_pairs != 2)
        equal_pairs += (b == c);
    std::puts(equal_pairs == 2   ? "All three values are equal."
              : equal_pairs == 1 ? "Two values are equal."
                                 : "All three values are different.");
    return 0;
}
