/*
 * Describes the calling process in six texts, keeps a list of entries with unique ids, and reads
 * both from a tagged text file. The constructor fills the texts from the system; a later load
 * overwrites those the file names and merges its instances through add. In load the whole file
 * becomes one string, which parse walks with a Scanner, looking tags up in two tables of member
 * pointers. Parsing writes straight into the database as it goes, so there is no rollback.
 */
#include "debug/rebo_remote/port_map_database.h"

#include "framework/util/environment.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace {

// The cast matters: std::isspace is undefined for negative values, which a plain char above 127
// can be.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Narrows a half-open range from both ends. Text of white space alone moves first up to last, the
// second loop then does nothing, and the result is empty.
std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Tokens separated by white space, and values that run to the next opening angle bracket.
class Scanner {
public:
    // Keeps a reference only, so the text must outlive the scanner and stay unchanged while it
    // reads.
    explicit Scanner(const std::string& text) : text_(text) {}
    // False at the end of the text and for a token longer than the file format allows.
    bool token(std::string& out) {
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
        const size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]))
            ++pos_;
        // A token of exactly kMaxToken characters still passes, one more fails. The caller cannot
        // tell an overlong token from the end of the text, and parse treats both as a fault.
        if (pos_ == start || pos_ - start > PortMapDatabase::kMaxToken) return false;
        out.assign(text_, start, pos_ - start);
        return true;
    }
    // Everything up to the next '<' (or the end); false when that is nothing.
    bool toBracket(std::string& out) {
        // Without a further bracket find gives npos, which min cuts to the text size. The bracket
        // itself stays unread, so the next token starts with the closing tag.
        const size_t end = std::min(text_.find('<', pos_), text_.size());
        if (end == pos_) return false;
        out.assign(text_, pos_, end - pos_);
        pos_ = end;
        return true;
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

// How readElement takes a value. AsRead keeps the white space around it; OneToken stops at the
// first white space, so a value of two words fails at the closing tag.
enum class ValueForm { Trimmed, AsRead, OneToken };

// One element of the process description: its tags, the setter that stores the value, and how the
// value is read. A new element needs only a new table row.
struct ProcessTag {
    const char* open;
    const char* close;
    void (PortMapDatabase::*set)(std::string);
    ValueForm form;
};

const ProcessTag kProcessTags[] = {
    {"<pid>", "</pid>", &PortMapDatabase::setPid, ValueForm::Trimmed},
    {"<hostname>", "</hostname>", &PortMapDatabase::setHostname, ValueForm::Trimmed},
    {"<workingdirectory>", "</workingdirectory>", &PortMapDatabase::setWorkingDirectory, ValueForm::Trimmed},
    {"<user>", "</user>", &PortMapDatabase::setUser, ValueForm::Trimmed},
    {"<starttime>", "</starttime>", &PortMapDatabase::setStartTime, ValueForm::AsRead},
    {"<simulatortype>", "</simulatortype>", &PortMapDatabase::setSimulatorType, ValueForm::OneToken},
};

struct InstanceFields {
    std::string type, id, port;
};

// Like ProcessTag, but points at a field of the InstanceFields being collected, since the entry is
// built only when the instance ends.
struct InstanceTag {
    const char* open;
    const char* close;
    std::string InstanceFields::*field;
};

const InstanceTag kInstanceTags[] = {
    {"<id>", "</id>", &InstanceFields::id},
    {"<type>", "</type>", &InstanceFields::type},
    {"<port>", "</port>", &InstanceFields::port},
};

// The value after an opening tag; false when there is none.
bool readElement(Scanner& scanner, ValueForm form, std::string& value) {
    if (form == ValueForm::OneToken) {
        if (!scanner.token(value)) return false;
    } else {
        if (!scanner.toBracket(value)) return false;
        if (form == ValueForm::Trimmed) value = trimmed(value);
    }
    return true;
}

// Consumes the next token whether it matches or not, so a mismatch cannot be retried.
bool closedBy(Scanner& scanner, const char* close) {
    std::string token;
    return scanner.token(token) && token == close;
}

// Parses the document into db; false at the first fault (what was read before stays).
bool parse(const std::string& text, PortMapDatabase& db) {
    Scanner scanner(text);
    std::string token;
    // Tags are compared as whole tokens, so an opening tag needs white space after it: "<pid> 42
    // </pid>" yields "42", while "<pid>42</pid>" is one unknown token and is skipped.
    if (!scanner.token(token) || token != "<portmap-db>") return false;
    for (;;) {
        if (!scanner.token(token)) return false;
        // Success ends here; text after the closing tag is not looked at.
        if (token == "</portmap-db>") return true;
        const auto tag = std::find_if(std::begin(kProcessTags), std::end(kProcessTags),
                                      [&](const ProcessTag& t) { return token == t.open; });
        if (tag != std::end(kProcessTags)) {
            std::string value;
            // The value is stored before its closing tag is checked, so a missing closing tag
            // fails the parse but leaves the new value in db.
            if (!readElement(scanner, tag->form, value)) return false;
            (db.*(tag->set))(value);
            if (!closedBy(scanner, tag->close)) return false;
            continue;
        }
        if (token != "<instance>") continue; // not ours: skipped
        // Each instance starts empty: one that lacks an element does not inherit the last one's.
        InstanceFields fields;
        for (;;) {
            if (!scanner.token(token)) return false;
            // Only this tag ends an instance. Other unknown tokens, "</portmap-db>" included, are
            // skipped, so an unclosed instance runs to the end of the text and fails without being
            // added.
            if (token == "</instance>") break;
            const auto field = std::find_if(std::begin(kInstanceTags), std::end(kInstanceTags),
                                            [&](const InstanceTag& t) { return token == t.open; });
            if (field == std::end(kInstanceTags)) continue;
            if (!readElement(scanner, ValueForm::Trimmed, fields.*(field->field)) ||
                !closedBy(scanner, field->close))
                return false;
        }
        // An id already present is replaced. Instances without an id share the empty one, so the
        // last of them remains.
        db.add(std::unique_ptr<PortMapEntry>(new PortMapEntry(fields.type, fields.id, fields.port)));
    }
}

// Looks up the real user id, doubling the buffer while the C library finds it too small. From
// 16384 bytes that is at most six doublings, to 1 MiB; after that, or without an entry, the name
// is "Unknown". The found name points into the buffer, so it is copied before returning.
std::string loginName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    for (;;) {
        passwd entry;
        passwd* found = nullptr;
        const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (err == EINTR) continue;
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return err == 0 && found && found->pw_name ? std::string(found->pw_name) : std::string("Unknown");
    }
}

} // namespace

// Negative numbers wrap and no port range is applied: "-1" becomes 4294967295, "70000" stays
// 70000.
uint32_t portMapNumber(const std::string& text) {
    return uint32_t(static_cast<unsigned long>(std::strtol(text.c_str(), nullptr, 10)));
}

PortMapDatabase::PortMapDatabase(std::string fileName) : fileName_(std::move(fileName)) {
    fillProcessInfo();
}

void PortMapDatabase::fillProcessInfo() {
    pid_ = std::to_string(::getpid());
    user_ = loginName();
    char host[100] = {};
    ::gethostname(host, sizeof host);
    // A truncated host name may come without a terminator; this caps it at 99 characters.
    host[sizeof host - 1] = '\0';
    hostname_ = host;
    simulatorType_ = "keltis";
    // With a null buffer getcwd allocates the result itself, hence the free below, which also
    // accepts null.
    char* cwd = ::getcwd(nullptr, 0);
    workingDirectory_ = cwd ? cwd : "";
    std::free(cwd);
    const std::time_t now = std::time(nullptr);
    char text[64] = {};
    startTime_ = ::ctime_r(&now, text) ? text : "";
    // ctime_r ends its text with a newline, which is not part of the stored time.
    if (!startTime_.empty() && startTime_.back() == '\n') startTime_.pop_back();
}

void PortMapDatabase::add(std::unique_ptr<PortMapEntry> entry) {
    if (!entry) return;
    // Removing first keeps ids unique and moves a replaced entry to the end. It must come before
    // the move, which empties entry.
    remove(entry->id());
    entries_.push_back(std::move(entry));
}

void PortMapDatabase::remove(const std::string& id) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const std::unique_ptr<PortMapEntry>& e) { return e->id() == id; });
    // One erase is enough because add keeps ids unique. It destroys the entry, so pointers that
    // find returned for it become invalid.
    if (found != entries_.end()) entries_.erase(found);
}

// The result is borrowed: it holds until that entry is replaced, removed or cleared. Null means no
// such id.
const PortMapEntry* PortMapDatabase::find(const std::string& id) const {
    for (const auto& entry : entries_)
        if (entry->id() == id) return entry.get();
    return nullptr;
}

// The environment is asked at each call, so load and removeFile follow a variable that has changed
// in between.
std::string PortMapDatabase::path() const {
    std::string directory;
    if (VLEnvironmentVariables::try_get_env("KELTISPATH", directory)) return directory + "/" + fileName_;
    return fileName_;
}

void PortMapDatabase::load() {
    std::FILE* file = std::fopen(path().c_str(), "r");
    if (!file) {
        // Saved at once, since later library calls may change errno.
        const int err = errno;
        std::fprintf(stderr, "error: cannot open portmap database file `%s': %s\n", fileName_.c_str(),
                     std::strerror(err));
        std::fflush(stderr);
        return;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    if (!parse(text, *this)) {
        std::fputs("error in portmap db file.\n", stdout);
        std::fflush(stdout);
    }
}

void PortMapDatabase::removeFile() const {
    // Built once, so that the test and the unlink use the same name.
    const std::string file = path();
    if (std::FILE* f = std::fopen(file.c_str(), "r")) {
        std::fclose(f);
        ::unlink(file.c_str());
    }
}
