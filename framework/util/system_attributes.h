#pragma once
// Process-wide include/exclude filter on parameter names.  Nothing in the framework creates one:
// code linked into the process derives from the class and constructs an instance, which then
// becomes the filter that parameter publishers consult.  Without one every name is included.

#include <string>
#include <utility>
#include <vector>

class GlobalSystemAttributes {
public:
    // The new object becomes the process-wide instance.
    GlobalSystemAttributes();
    // Clears the process-wide instance, even when another object registered in between.
    virtual ~GlobalSystemAttributes();
    GlobalSystemAttributes(const GlobalSystemAttributes&) = delete;
    GlobalSystemAttributes& operator=(const GlobalSystemAttributes&) = delete;

    // Left to derived classes (for example, to load their patterns).
    virtual void refresh() = 0;

    // Empty patterns are ignored.
    virtual void addExcludePattern(const std::string& pattern);
    virtual void addIncludePattern(const std::string& pattern);
    // The last matching pattern decides; an unmatched name is included, an empty one never.
    // A malformed pattern's std::runtime_error reaches the caller.
    virtual bool isIncluded(const std::string& name);

    static GlobalSystemAttributes* instance();

private:
    std::vector<std::pair<std::string, bool>> entries_; // pattern, include
};
