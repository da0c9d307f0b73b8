#pragma once
// Helpers of the connector tests: implementations that record their calls, and capture of what the
// process writes on its standard streams.

#include "framework/connect/typed_connector.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace connecttest {

// A pointer as the stream prints it, as the connectors' messages show it.
inline std::string pointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// Everything written to standard output and standard error while alive, interleaved as written.
class CapturedStreams {
public:
    CapturedStreams() {
        flushAll();
        file_ = std::tmpfile();
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    ~CapturedStreams() { restore(); }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    std::string finish() {
        restore();
        return text_;
    }

private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    }
    void restore() {
        if (savedOut_ < 0)
            return;
        flushAll();
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, n);
        std::fclose(file_);
    }

    std::FILE* file_ = nullptr;
    int savedOut_ = -1;
    int savedErr_ = -1;
    std::string text_;
};

// A shared journal of calls, so that tests can check order across implementations.
struct Journal {
    std::vector<std::string> entries;
    void add(const std::string& entry) { entries.push_back(entry); }
};

// An implementation of int(int) behaviours that answers a fixed value and notes each call.
struct Answerer {
    Answerer(Journal& journal, std::string name, int answer)
        : journal(journal), name(std::move(name)), answer(answer) {}
    int answerFor(int value) {
        journal.add(name + "(" + std::to_string(value) + ")");
        return answer;
    }
    int answerWithId(vk::CallId id, int value) {
        ids.push_back(id);
        journal.add(name + "#" + std::to_string(id.sequence) + "(" + std::to_string(value) + ")");
        return answer;
    }
    vk::BehaviourBinding binding() { return vk::BehaviourBinding(this, &Answerer::answerFor); }
    vk::BehaviourBinding callIdBinding() { return vk::BehaviourBinding(this, &Answerer::answerWithId); }

    Journal& journal;
    std::string name;
    int answer;
    std::vector<vk::CallId> ids;
};

} // namespace connecttest
