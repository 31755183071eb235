// The password of `scheme://user:password@host`, found from its '@'; an
// e-mail address or a path's '@' has none.
#include "_redact/detect/detect.h"

namespace zentrove::redact::detect {
namespace {

[[nodiscard]] bool url_stop(unsigned char c) noexcept
{
    constexpr std::string_view stops = "/?#@\"'<>[]{}|\\^`";
    return space(c) || stops.find(static_cast<char>(c)) != std::string_view::npos;
}

// A password that holds a '/' ("scheme://u:pa/ss@host"): where the user
// starts if the text from `slash` back to "scheme://" is such an authority,
// whose ':' comes before its first '/' and is no port ("host:8080/p@x"), or
// -1.
[[nodiscard]] Py_ssize_t authority_with_slash(const Scan& scan, Py_ssize_t slash, Py_ssize_t at)
{
    Py_ssize_t user = slash;
    while (!scan.has(user - 3, "://")) {
        unsigned char c = scan.at(user - 1);
        if (user == 0 || at - user >= 512 || (c != '/' && url_stop(c))) {
            return -1;
        }
        --user;
    }
    Py_ssize_t colon = user;
    while (colon < slash && scan.text[colon] != ':' && scan.text[colon] != '/') {
        ++colon;
    }
    if (colon == slash || scan.text[colon] != ':' ||
        scan.at(colon + 1 + scan.run(colon + 1, kDigit)) == '/') {
        return -1;
    }
    return user;
}

}  // namespace

Py_ssize_t match_url_credentials(Scan& scan, Py_ssize_t at, int detector)
{
    Py_ssize_t user = at;
    while (user > 0 && at - user < 512 && !url_stop(scan.text[user - 1])) {
        --user;
    }
    if (scan.at(user - 1) == '/' && !scan.has(user - 3, "://")) {
        user = authority_with_slash(scan, user - 1, at);
    }
    // Only after "scheme://": an e-mail address has no password.
    if (user < 0 || !scan.has(user - 3, "://") ||
        !is(scan.at(user - 4), kUpper | kLower | kDigit)) {
        return 0;
    }
    // A password may hold an unescaped '@': the host starts after the last.
    Py_ssize_t end = at + 1;
    Py_ssize_t last = at;
    while (end < scan.size && !space(scan.text[end]) && !quote(scan.text[end]) &&
           scan.text[end] != '/' && scan.text[end] != '?' && scan.text[end] != '#') {
        if (scan.text[end] == '@') {
            last = end;
        }
        ++end;
    }
    Py_ssize_t colon =
        user + searched(scan.text + user,
                        std::memchr(scan.text + user, ':', static_cast<size_t>(last - user)),
                        last - user);
    if (colon == last) {
        return 0;
    }
    Py_ssize_t password = colon + 1;
    if (password == last) {
        return 0;
    }
    if (scan.add(password, last, detector) < 0) {
        return -1;
    }
    return last + 1;
}

}  // namespace zentrove::redact::detect
