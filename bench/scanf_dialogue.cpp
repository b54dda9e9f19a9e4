// The same dialogue built on the C library's own conversion, for comparison.
#include <cstdio>

int main()
{
    int a = 0, b = 0, c = 0;
    std::fputs("Int A: ", stdout);
    std::fflush(stdout);
    std::scanf("%d", &a);
    std::fputs("Int B: ", stdout);
    std::fflush(stdout);
    std::scanf("%d", &b);
    std::fputs("Int C: ", stdout);
    std::fflush(stdout);
    std::scanf("%d", &c);

    int equal_pairs = (a == b) + (a == c);
    if (equal_pairs != 2)
        equal_pairs += (b == c);
    std::puts(equal_pairs == 2   ? "All three values are equal."
              : equal_pairs == 1 ? "Two values are equal."
                                 : "All three values are different.");
    return 0;
}
