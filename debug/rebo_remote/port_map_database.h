#pragma once
// The description of the running simulation process for remote debuggers: six texts about the
// process and the ordered entries of the published debug targets.  Its file form (read by load,
// written by nothing in the system) lives in the directory named by KELTISPATH.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PortMapEntry {
public:
    PortMapEntry(std::string type, std::string id, std::string port)
        : type_(std::move(type)), id_(std::move(id)), port_(std::move(port)) {}
    const std::string& type() const { return type_; }
    const std::string& id() const { return id_; }
    // A decimal port number, converted only when it is sent.
    const std::string& port() const { return port_; }

private:
    std::string type_;
    std::string id_;
    std::string port_;
};

class PortMapDatabase {
public:
    static constexpr const char* kDefaultFileName = ".ktdbg.db";
    // Longer tokens make a file malformed.
    static constexpr size_t kMaxToken = 1015;

    PortMapDatabase() : PortMapDatabase(kDefaultFileName) {}
    explicit PortMapDatabase(std::string fileName);

    // The calling process: pid, user, host, simulator type, working directory, start time (now).
    void fillProcessInfo();

    // Replaces the entry with the same id; the new one goes last.
    void add(std::unique_ptr<PortMapEntry> entry);
    void remove(const std::string& id);
    const PortMapEntry* find(const std::string& id) const;
    void clear() { entries_.clear(); }
    const std::vector<std::unique_ptr<PortMapEntry>>& entries() const { return entries_; }

    const std::string& pid() const { return pid_; }
    const std::string& hostname() const { return hostname_; }
    const std::string& user() const { return user_; }
    const std::string& startTime() const { return startTime_; }
    const std::string& workingDirectory() const { return workingDirectory_; }
    const std::string& simulatorType() const { return simulatorType_; }
    const std::string& fileName() const { return fileName_; }
    void setPid(std::string text) { pid_ = std::move(text); }
    void setHostname(std::string text) { hostname_ = std::move(text); }
    void setUser(std::string text) { user_ = std::move(text); }
    void setStartTime(std::string text) { startTime_ = std::move(text); }
    void setWorkingDirectory(std::string text) { workingDirectory_ = std::move(text); }
    void setSimulatorType(std::string text) { simulatorType_ = std::move(text); }

    // KELTISPATH, "/" and the file name when the variable is set (also when empty); else the name.
    std::string path() const;
    // Adds the file's process texts and instances to what the database holds; problems are printed.
    void load();
    // Deletes the file when it can be opened for reading; says nothing.
    void removeFile() const;

private:
    std::vector<std::unique_ptr<PortMapEntry>> entries_;
    std::string pid_;
    std::string hostname_;
    std::string user_;
    std::string startTime_;
    std::string workingDirectory_;
    std::string simulatorType_;
    std::string fileName_;
};

// A port-map number text as the C library's strtol reads it in base 10 (white space, a sign, 0 when
// no number begins the text), cut to its low 32 bits.
uint32_t portMapNumber(const std::string& text);
