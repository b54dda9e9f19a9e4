// The running kernel's release, as uname(2) tells it: whether it is at
// least a given one, for what a kernel of that release always has.

#ifndef EQUALITY_CHECK_RELEASE_H
#define EQUALITY_CHECK_RELEASE_H

namespace release {

// Whether `release`, as "6.18.0-15-amd64", names Linux `major`.`minor` or
// later; false where it begins with no number.
inline bool at_least(const char *release, int major, int minor)
{
    const char *at = release;
    const auto number = [&at](int &value) {
        const char *const start = at;
        for (; *at >= '0' && *at <= '9'; ++at)
            value = value * 10 + (*at - '0');
        return at != start;
    };
    int its_major = 0;
    int its_minor = 0;
    if (!number(its_major))
        return false;
    if (*at == '.')
        ++at;
    number(its_minor);
    return its_major > major || (its_major == major && its_minor >= minor);
}

}  // namespace release

#endif
