#include "shell/bridge/scope.h"

#include "shell/bridge/glob.h"
#include "shell/common/errors.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tw::scope {
namespace {

// One component of a path pattern. "**" spans components; globs stay within one.
struct Part {
  enum Kind { Literal, Glob, Any } kind;
  std::string text;
};
using Pattern = std::vector<Part>;
using Components = std::vector<std::string>;

Components split(const std::string& path) {
  Components out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join(const Components& c) {
  if (c.empty()) return "/";
  std::string out;
  for (const auto& s : c) out += "/" + s;
  return out;
}

bool match(const Pattern& p, std::size_t pi, const Components& c, std::size_t ci) {
  if (pi == p.size()) return ci == c.size();
  const Part& part = p[pi];
  if (part.kind == Part::Any) {
    // A trailing "**" needs at least one component: "$HOME/**" does not admit HOME itself.
    const bool last = pi + 1 == p.size();
    for (std::size_t k = last ? 1 : 0; ci + k <= c.size(); ++k) {
      if (k > 0 && c[ci + k - 1][0] == '.') break;  // never spans a dot-led component
      if (match(p, pi + 1, c, ci + k)) return true;
    }
    return false;
  }
  if (ci == c.size()) return false;
  const std::string& comp = c[ci];
  if (part.kind == Part::Literal) {
    if (comp != part.text) return false;
  } else {
    if (comp[0] == '.' && part.text[0] != '.') return false;
    if (!glob_match(part.text, comp)) return false;
  }
  return match(p, pi + 1, c, ci + 1);
}

Pattern literal(const Components& c) {
  Pattern p;
  for (const auto& s : c) p.push_back({Part::Literal, s});
  return p;
}

// Lexical form of an absolute path: "." and empty components dropped; nullopt for a relative
// path or one with a ".." component.
std::optional<Components> lexical(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  Components out;
  for (auto& s : split(path)) {
    if (s == "..") return std::nullopt;
    if (s != ".") out.push_back(std::move(s));
  }
  return out;
}

// Where a resolution stands: the real components so far, whether one was missing (those
// after it are taken as written) and how many links it followed.
struct Resolution {
  Components out;
  bool missing = false;
  int links = 0;
};

// Resolves the components in `todo` on from `r`; false when a link cannot be followed.
bool resolve_on(Resolution& r, std::deque<std::string> todo) {
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!r.out.empty()) r.out.pop_back();
      continue;
    }
    r.out.push_back(std::move(c));
    if (r.missing) continue;
    const std::string current = join(r.out);
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      // Only a part that is not there is taken as written. Any other failure (a real location
      // longer than the system takes, say) would leave links after it unfollowed, while the
      // command, given the shorter path, goes through them.
      if (errno != ENOENT && errno != ENOTDIR) return false;
      r.missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++r.links > 40) return false;
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<std::size_t>(n));
    r.out.pop_back();
    if (!target.empty() && target[0] == '/') r.out.clear();
    Components parts = split(target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Follows symbolic links component by component. A part that does not exist (yet) is taken
// as written, so a new file is judged by where its existing folder really is, and a dangling
// link by where it points.
std::optional<Components> resolve(const Components& path) {
  Resolution r;
  if (!resolve_on(r, {path.begin(), path.end()})) return std::nullopt;
  return std::move(r.out);
}

// The home folder as written and as it really is; none when HOME is unusable.
std::vector<Components> home_forms() {
  const char* home = std::getenv("HOME");
  if (!home) return {};
  auto lex = lexical(home);
  if (!lex || lex->empty()) return {};  // relative, "..", or "/" itself
  std::vector<Components> out{*lex};
  if (auto real = resolve(*lex); real && *real != *lex && !real->empty()) out.push_back(*real);
  return out;
}

// Compiles one "path" pattern; `$HOME` is replaced now, so a changed HOME applies at once.
std::vector<Pattern> compile_path_pattern(const std::string& text) {
  std::vector<Components> prefixes;
  std::string rest;
  if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) {
    prefixes = home_forms();
    rest = text.substr(5);
  } else if (!text.empty() && text[0] == '/') {
    prefixes.push_back({});
    rest = text;
  } else {
    return {};  // other variables have no folder here
  }
  Pattern tail;
  for (const auto& s : split(rest)) {
    if (s == "**")
      tail.push_back({Part::Any, s});
    else if (s.find_first_of("*?") != std::string::npos)
      tail.push_back({Part::Glob, s});
    else
      tail.push_back({Part::Literal, s});
  }
  std::vector<Pattern> out;
  for (const auto& pre : prefixes) {
    Pattern p = literal(pre);
    p.insert(p.end(), tail.begin(), tail.end());
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Pattern> compile_path_patterns(const std::vector<Json>& entries) {
  std::vector<Pattern> out;
  for (const auto& e : entries) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
    for (auto& p : compile_path_pattern(e["path"].get<std::string>())) out.push_back(std::move(p));
  }
  return out;
}

bool any_match(const std::vector<Pattern>& patterns, const Components& path) {
  for (const auto& p : patterns)
    if (match(p, 0, path, 0)) return true;
  return false;
}

std::mutex picked_mutex;
std::vector<Pattern>& picked_patterns() {
  static std::vector<Pattern> patterns;
  return patterns;
}

// URL globs: "**" anything; "*" anything but "/" (fetch) or anything at all (opener).
bool glob_url(const char* p, const char* t, bool star_crosses_slash) {
  for (; *p; ++p, ++t) {
    if (*p == '*') {
      const bool dbl = p[1] == '*';
      const char* next = dbl ? p + 2 : p + 1;
      const bool cross = dbl || star_crosses_slash;
      for (const char* s = t;; ++s) {
        if (glob_url(next, s, star_crosses_slash)) return true;
        if (!*s || (!cross && *s == '/')) return false;
      }
    }
    if (!*t) return false;
    if (*p != '?' && *p != *t) return false;
  }
  return *t == 0;
}

// Schemes compare without case.
std::string normalise_url(const std::string& url) {
  std::string out = url;
  auto colon = out.find(':');
  if (colon != std::string::npos)
    for (std::size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

bool any_url_match(const std::vector<Json>& entries, const std::string& url, bool star_crosses_slash) {
  for (const auto& e : entries) {
    if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
    if (glob_url(e["url"].get_ref<const std::string&>().c_str(), url.c_str(), star_crosses_slash)) return true;
  }
  return false;
}

bool has_encoded_nul(const std::string& url) { return url.find("%00") != std::string::npos; }

}  // namespace

Status refuse_nul_in_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return errors::nul_in_path(path);
  return {};
}

Status refuse_nul_in_url(const std::string& url) {
  if (url.find('\0') != std::string::npos || has_encoded_nul(url)) return errors::nul_in_url(url);
  return {};
}

struct PathChecker::Compiled {
  std::vector<Pattern> deny, allow;
  // Folders already resolved, by their path as written: the entries of one folder then cost
  // one lstat each instead of one per component.
  std::mutex mutex;
  std::map<std::string, std::optional<Resolution>> folders;
};

// Where the path's own entry lies (its folder resolved, its name as written) and where it
// leads (its name resolved too). They differ only for a link.
struct PathChecker::Location {
  Components entry, real;
};

std::optional<PathChecker::Location> PathChecker::real_location(const Components& lex) const {
  if (lex.empty()) {
    auto root = resolve(lex);
    if (!root) return std::nullopt;
    return Location{*root, *root};
  }
  const Components parent(lex.begin(), lex.end() - 1);
  const std::string key = join(parent);
  bool known = false;
  std::optional<Resolution> at;
  {
    std::lock_guard lock(compiled_->mutex);
    if (auto it = compiled_->folders.find(key); it != compiled_->folders.end()) {
      known = true;
      at = it->second;
    }
  }
  if (!known) {
    Resolution fresh;
    if (resolve_on(fresh, {parent.begin(), parent.end()})) at = std::move(fresh);
    std::lock_guard lock(compiled_->mutex);
    if (compiled_->folders.size() > 4096) compiled_->folders.clear();
    compiled_->folders[key] = at;
  }
  if (!at) return std::nullopt;
  Resolution r = std::move(*at);
  Components entry = r.out;
  entry.push_back(lex.back());
  if (!resolve_on(r, {lex.back()})) return std::nullopt;
  return Location{std::move(entry), std::move(r.out)};
}

bool PathChecker::admits(const Components& place) const {
  if (any_match(compiled_->deny, place)) return false;
  if (any_match(compiled_->allow, place)) return true;
  std::lock_guard lock(picked_mutex);
  return any_match(picked_patterns(), place);
}

PathChecker::PathChecker(const std::vector<const GrantScope*>& scopes) {
  auto compiled = std::make_shared<Compiled>();
  for (const auto* s : scopes) {
    if (!s) continue;
    for (auto& p : compile_path_patterns(s->deny)) compiled->deny.push_back(std::move(p));
    for (auto& p : compile_path_patterns(s->allow)) compiled->allow.push_back(std::move(p));
  }
  compiled_ = std::move(compiled);
}

Result<std::string> PathChecker::check(const std::string& path) const {
  TW_RETURN_IF_ERROR(refuse_nul_in_path(path));
  auto lex = lexical(path);
  if (!lex) return errors::forbidden_path(path);
  auto at = real_location(*lex);
  if (!at) return errors::forbidden_path(path);
  // The operation acts on the path as given: a link is renamed or removed, not its target, so
  // the place of the link itself must be in the scope as well as the place it leads to.
  if (!admits(at->real)) return errors::forbidden_path(path);
  if (at->entry != at->real && !admits(at->entry)) return errors::forbidden_path(path);
  return join(*lex);
}

Result<std::string> check_path(const std::vector<const GrantScope*>& scopes, const std::string& path) {
  return PathChecker(scopes).check(path);
}

bool url_allowed(const std::vector<const GrantScope*>& scopes, const std::string& url, UrlRule rule) {
  if (!refuse_nul_in_url(url)) return false;
  const std::string u = normalise_url(url);
  const bool cross = rule == UrlRule::Opener;
  for (const auto* s : scopes)
    if (s && any_url_match(s->deny, u, cross)) return false;
  for (const auto* s : scopes)
    if (s && any_url_match(s->allow, u, cross)) return true;
  return false;
}

void allow_picked_folder(const std::string& folder) {
  auto lex = lexical(folder);
  if (!lex) return;
  std::vector<Components> forms{*lex};
  if (auto real = resolve(*lex); real && *real != *lex) forms.push_back(*real);
  std::lock_guard lock(picked_mutex);
  for (const auto& f : forms) {
    // The folder itself and its direct entries; "*" leaves dot-entries out.
    Pattern self = literal(f);
    Pattern entries = self;
    entries.push_back({Part::Glob, "*"});
    picked_patterns().push_back(std::move(self));
    picked_patterns().push_back(std::move(entries));
  }
}

void forget_picked_folders() {
  std::lock_guard lock(picked_mutex);
  picked_patterns().clear();
}

}  // namespace tw::scope
