/*
 * Drives a list of format loaders over one file and turns what the accepting one reports into
 * calls on a client. load() tries the loaders in list order, and each reports back through this
 * same object's put methods, which pick an address space by section name, mask the address and
 * forward the result. Small pieces of data may wait in run_ while a loader runs, so the other put
 * methods and the end of the loader's run flush it first, which keeps the client's calls in the
 * order reported. reported_ links the two halves: once a loader has reported something, its
 * refusal ends the load instead of passing the file on.
 */
#include "loaders/object_loader.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/util/environment.h"
#include "framework/util/glob_match.h"
#include "loaders/format_loaders.h"

namespace {

// Shared by every ObjectLoader created without a description, so a change made through one of them
// would show in the others.
ObjectLoaderAddressSpace builtinSpace = {0, 1, 1, 64, "default", 1};
ObjectLoaderMemoryDescription builtinDescription = {1, &builtinSpace, 0, nullptr, 0};

// For printing only: passing a null pointer to printf's %s is undefined behaviour.
const char* orNull(const char* text) {
    return text ? text : "(NULL)";
}

} // namespace

// A format with parameters overrides this. The exception reaches a direct caller of
// ObjectLoader::setLoaderParameter, while setParametersFromEnvironment prints it and carries on.
void ObjectLoaderFormatSpecificLoader::setLoaderParameter(const std::string&, const std::string&) {
    throw ObjectLoaderError(std::string("loader '") + getFormatName() +
                            "': loader does not accept parameters");
}

// Keeps the pointer to the description, not a copy, and checks it once here so that later code can
// index its arrays without checks of its own.
ObjectLoader::ObjectLoader(ObjectLoaderMemoryDescription* description, ObjectLoaderInterface* client)
    : description_(description ? description : &builtinDescription), client_(client) {
    const ObjectLoaderMemoryDescription& d = *description_;
    if (d.numAddressSpaces == 0 || !d.addressSpaces || d.defaultAddressSpaceIndex >= d.numAddressSpaces)
        throw std::invalid_argument("ObjectLoader: memory description has no default address space");
    // putRawData divides by bytesPerMau when chunking is off.
    for (uint32_t i = 0; i < d.numAddressSpaces; ++i)
        if (d.addressSpaces[i].bytesPerMau == 0)
            throw std::invalid_argument("ObjectLoader: address space with 0 bytes per MAU");
    if (d.numSectionMappings && !d.sectionMappings)
        throw std::invalid_argument("ObjectLoader: section mappings missing");
    // The index of an ignoring mapping is not read, so it may hold any value. For the others this
    // check lets resolveSectionAddressSpace index addressSpaces directly.
    for (uint32_t i = 0; i < d.numSectionMappings; ++i)
        if (!d.sectionMappings[i].ignore && d.sectionMappings[i].addressSpaceIndex >= d.numAddressSpaces)
            throw std::invalid_argument("ObjectLoader: section mapping names no address space");
    // The default space takes allocated sections that no rule places, and reports whose section
    // has no space. Its mask is kept for the start address, which comes without a section.
    defaultSpace_ = &d.addressSpaces[d.defaultAddressSpaceIndex];
    addressMask_ = addressMask(*defaultSpace_);

    registerBuiltinFormatLoaders(*this);

    // Read last, so that the built-in registrations are never traced.
    std::string value;
    // Base 0 accepts decimal, octal and hex: "0x21" turns on general messages and packet printing.
    // An empty value turns on every bit, and text that is not a number gives 0.
    if (VLEnvironmentVariables::try_get_env("OBJECT_LOADER_VERBOSE", value, true))
        verbose_ =
            value.empty() ? 0xFFFFFFFFu : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

// Loaders registered without ownership are only in tryList_ and stay with whoever created them.
ObjectLoader::~ObjectLoader() {
    for (ObjectLoaderFormatSpecificLoader* loader : ownedList_)
        delete loader;
}

void ObjectLoader::registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader) {
    registerObjectLoaderFormatSpecificLoader(loader, true, true);
}

// With append false the loader goes to the front: it is tried before those already registered and
// wins a search by name over a namesake. Changing tryList_ invalidates the iterators of the loop
// in load(), so a format loader must not register another while it is being tried.
void ObjectLoader::registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader,
                                                            bool takeOwnership, bool append) {
    if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
        std::printf("ObjectLoader::registerObjectLoaderFormatSpecificLoader(%s);\n", loader->getFormatName());
    if (append)
        tryList_.push_back(loader);
    else
        tryList_.insert(tryList_.begin(), loader);
    // Owned loaders are deleted in the destructor, so the pointer must come from new and be handed
    // over with ownership only once.
    if (takeOwnership) ownedList_.push_back(loader);
    loader->setObjectLoader(this);
}

// The comparison is exact and case-sensitive. Where two loaders share a name, the one tried first
// is returned; null means there is none.
ObjectLoaderFormatSpecificLoader* ObjectLoader::findFormatSpecificLoader(const std::string& name) {
    for (ObjectLoaderFormatSpecificLoader* loader : tryList_)
        if (name == loader->getFormatName()) return loader;
    return nullptr;
}

// Searches by id, the number the client receives. It need not equal the position in the array,
// which is what section mappings use.
const ObjectLoaderAddressSpace* ObjectLoader::findAddressSpace(uint32_t id) const {
    for (uint32_t i = 0; i < description_->numAddressSpaces; ++i)
        if (description_->addressSpaces[i].id == id) return &description_->addressSpaces[i];
    return nullptr;
}

// A width of 16 gives 0xFFFF and a width of 32 gives 0xFFFFFFFF. Shifting a 64-bit value by 64 is
// undefined, hence the separate case for full width.
uint64_t ObjectLoader::addressMask(const ObjectLoaderAddressSpace& space) {
    return space.addressWidth >= 64 ? ~0ull : (1ull << space.addressWidth) - 1;
}

// The name "ObjectLoader" addresses this object itself and is tested before the list, so a format
// loader of that name could not be reached here.
void ObjectLoader::setLoaderParameter(const std::string& loaderName, const std::string& name,
                                      const std::string& value) {
    if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
        std::printf("ObjectLoader::setLoaderParameter(\"%s\",\"%s\",\"%s\");\n", loaderName.c_str(),
                    name.c_str(), value.c_str());
    if (loaderName == "ObjectLoader") {
        if (name != "putPacketChunks")
            throw ObjectLoaderError("ObjectLoader::setLoaderParameter: unknown loader parameter '" + name +
                                    "'!");
        // "1" or "0x1" switches chunking on; "0", an empty value or a word such as "yes" parses as
        // 0 and switches it off.
        chunking_ = std::strtol(value.c_str(), nullptr, 0) != 0;
        return;
    }
    ObjectLoaderFormatSpecificLoader* loader = findFormatSpecificLoader(loaderName);
    if (!loader) throw ObjectLoaderError("unknown loader '" + loaderName + "'");
    loader->setLoaderParameter(name, value);
}

// Reads a list such as "a=1;b:c=2", which sets a to "1", b to an empty value and c to "2". Both
// ':' and ';' separate items, so a value can contain neither.
void ObjectLoader::setParametersFromEnvironment(const std::string& variable, const std::string& loaderName) {
    std::string value;
    if (!VLEnvironmentVariables::try_get_env(variable.c_str(), value, true)) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("Not found params in env-var %s\n", variable.c_str());
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t end = value.find_first_of(":;", start);
        std::string item = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the first '=' splits an item: "p=x=y" sets p to "x=y". Without one, substr(0, npos)
        // takes the whole item as the name.
        size_t equals = item.find('=');
        std::string name = item.substr(0, equals);
        std::string itemValue = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // Caught for each item, so one bad parameter is reported and those after it are still
        // applied.
        try {
            setLoaderParameter(loaderName, name, itemValue);
        } catch (const ObjectLoaderError& error) {
            // Flushing stdout first keeps this message after the trace lines already printed when
            // both streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "Error setting parameter from environment variable %s:\n%s\n",
                         variable.c_str(), error.what());
        }
        if (end == std::string::npos) break;
        // After a trailing separator start equals value.size(), which substr accepts and answers
        // with an empty string, so the last item is then empty.
        start = end + 1;
    }
}

// Returns when one loader accepts the file; otherwise it throws. The errors thrown from the loop
// carry the file name and the name of the format being tried.
void ObjectLoader::load(FileInterface* file) {
    if (!file) throw ObjectLoaderErrorCouldNotOpenFile("Could not open file: no file given");
    const std::string fileName = file->fileName();
    // Seeking to the end serves as a test: a file that cannot seek is refused before any loader is
    // tried. The rewind happens once, not between tries, so a loader may receive the file where
    // the previous one left it.
    if (file->seek(0, SEEK_END) != 0)
        throw ObjectLoaderError(fileName + " - system error message: " + std::strerror(errno));
    file->rewind();

    // The environment is read again on each load, so it overrides a chunking setting made earlier
    // through setLoaderParameter.
    setParametersFromEnvironment("OBJECT_LOADER_PARAMETERS", "ObjectLoader");
    const bool general = verbose_ & OBJECT_LOADER_VERBOSE_GENERAL;
    // A symbol file's lines ("1000 add") can pass for another format's words: it is read as one alone.
    const bool symbolFile = isSymbolFileName(fileName.c_str());
    // Gathers the names as the loop goes. The list is used only after the loop has run to its end,
    // when it is complete.
    std::string supported;
    for (ObjectLoaderFormatSpecificLoader* loader : tryList_) {
        const std::string loaderName = loader->getFormatName();
        if (!loader->isUnlisted()) {
            if (!supported.empty()) supported += ", ";
            supported += loaderName;
        }
        // The type, not the name, marks a reader of symbol files. Other loaders are skipped for
        // such a file, though their names still enter the list above.
        const bool symbolReader = dynamic_cast<ObjectLoaderFormatSpecificLoaderInType*>(loader) != nullptr;
        if (symbolFile && !symbolReader) continue;
        // Characters other than letters and digits become '_' and case is kept: a format called
        // "My-Fmt 2" would read OBJECT_LOADER_PARAMETERS_My_Fmt_2. The cast matters because
        // isalnum is undefined for negative char values.
        std::string variable = "OBJECT_LOADER_PARAMETERS_";
        for (char c : loaderName)
            variable += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        setParametersFromEnvironment(variable, loaderName);
        if (general) std::printf("ObjectLoader: trying '%s' loader ... \n", loaderName.c_str());
        // Cleared for each loader, so that a refusal is judged by what this loader reported and
        // not by an earlier one.
        reported_ = false;
        try {
            loadGathered(loader, file, (verbose_ & OBJECT_LOADER_VERBOSE_FORMAT_LOADERS) != 0);
            if (general)
                std::printf("ObjectLoader: file '%s' of format '%s' successfully loaded\n", fileName.c_str(),
                            loaderName.c_str());
            return;
        } catch (const ObjectLoaderErrorFormatNotRecognized& refusal) {
            // Falling out of this handler is the one way from the try block to the next loader:
            // success returns and the other handlers throw.
            if (general) std::printf("ObjectLoader: error: format not recognized\n");
            // What a format reported stays reported: the file is that format's, and no other may load
            // it again over what it wrote.  A symbol file goes to no other format either.
            if (reported_ || (symbolFile && symbolReader))
                throw ObjectLoaderError(fileName + ": error while loading '" + loaderName +
                                        "' file: " + refusal.what());
        } catch (const ObjectLoaderErrorCouldNotOpenFile& error) {
            if (general) std::printf("ObjectLoader: error: could not open file '%s'\n", fileName.c_str());
            // Thrown again with the same type, so that a caller can still tell a file that did not
            // open from one with bad contents.
            throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName +
                                                    "': " + error.what());
        } catch (const ObjectLoaderError& error) {
            if (general) std::printf("ObjectLoader: error\n");
            throw ObjectLoaderError(fileName + ": error while loading '" + loaderName +
                                    "' file: " + error.what());
        }
    }
    // Reached when each loader tried refused without reporting anything, or when a symbol file met
    // no loader able to read it.
    throw ObjectLoaderErrorFormatNotRecognized(
        fileName + ": file format not recognized (supported formats are: '" + supported + "')");
}

// Gathering is on only while the format loader runs, and the pending run is flushed on both ways
// out. The client therefore has the data before load() returns or reports an error.
void ObjectLoader::loadGathered(ObjectLoaderFormatSpecificLoader* loader, FileInterface* file, bool verbose) {
    gathering_ = true;
    try {
        loader->load(file, this, verbose);
    } catch (...) {
        // What it reported before it stopped is written, as it was piece by piece.
        gathering_ = false;
        flushRun();
        throw;
    }
    // Cleared before the flush, so the flag is already off if the client throws from putPacket.
    gathering_ = false;
    flushRun();
}

// Does nothing when no run is pending. client_ needs no test, because putRawData returns before it
// gathers when there is no client.
void ObjectLoader::flushRun() {
    if (run_.bytes.empty()) return;
    std::vector<uint8_t> bytes;
    // Emptied before the client is called: if putPacket throws, the handler in loadGathered
    // flushes again and finds nothing, so the same bytes are not sent twice.
    bytes.swap(run_.bytes);
    client_->putPacket(run_.space->id, run_.address, bytes.data(), static_cast<uint32_t>(bytes.size()),
                       run_.flags, run_.type);
    // The buffer serves the next run.
    bytes.clear();
    // clear() keeps the capacity, so the reserve for the next run finds the space already there.
    run_.bytes.swap(bytes);
}

// Owns the file object for the length of the load and deletes it on success and on failure. A null
// name is treated as an empty one.
void ObjectLoader::loadFile(const char* fileName) {
    const char* name = fileName ? fileName : "";
    RawFileInterface* file = nullptr;
    requireRegularFile(name);
    try {
        // A failure to open arrives as std::runtime_error and leaves as the loader's own error
        // type, so callers need to handle just that.
        file = new RawFileInterface(name);
    } catch (const std::runtime_error&) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL) std::printf("ObjectLoader: loading file '%s'\n", name);
        throw ObjectLoaderErrorCouldNotOpenFile(std::string("Could not open file '") + name + "'");
    }
    try {
        load(file);
    } catch (...) {
        delete file;
        throw;
    }
    delete file;
}

// Decides in this order: the first matching section mapping, then an address space with the
// section's name, then the alloc bit. Null means the section has no space. Data flags count only
// until a name is decided: if ".x" first brings data without the alloc bit, it stays without a
// space even if later data has it.
const ObjectLoaderAddressSpace* ObjectLoader::resolveSectionAddressSpace(const char* sectionName,
                                                                         uint32_t flags, bool data) {
    // Without a name there is nothing to match. putRawData then drops the data, while the symbol
    // and reference methods fall back to the default space.
    if (!sectionName) return nullptr;
    // Text formats ask for one section for each record or word.
    if (lastSpace_.first && lastSection_ == sectionName) return lastSpace_.second;
    // A stored null is a real answer, "no space", so the test is for the entry and not for its
    // value. lastSpace_ carries a separate flag for the same reason.
    auto cached = sectionCache_.find(sectionName);
    if (cached != sectionCache_.end()) {
        lastSection_ = sectionName;
        lastSpace_ = {true, cached->second};
        return cached->second;
    }
    // A symbol or a reference met before its section's data asks without the data's flags: what
    // it is given is kept apart, and the data is placed by its own flags when it comes.
    if (!data) {
        // Example: a symbol in ".text" comes first and, with no rule for it, null is stored here.
        // Data with flag 0x2 then puts the default space in sectionCache_, which is searched
        // first, so later symbols get that space.
        auto asked = askedWithoutData_.find(sectionName);
        if (asked != askedWithoutData_.end()) return asked->second;
    }
    const bool general = verbose_ & OBJECT_LOADER_VERBOSE_GENERAL;
    const ObjectLoaderAddressSpace* result = nullptr;
    bool decided = false;
    for (uint32_t i = 0; i < description_->numSectionMappings && !decided; ++i) {
        const ObjectLoaderSectionMapping& mapping = description_->sectionMappings[i];
        // Mappings are in priority order and the first match ends the loop. An entry without a
        // pattern matches nothing.
        if (!mapping.sectionPattern || !GlobStyleMatch(mapping.sectionPattern, sectionName)) continue;
        decided = true;
        // decided is set while result stays null, so neither the name comparison nor the alloc bit
        // below can bring an ignored section back.
        if (mapping.ignore) {
            if (general)
                std::printf("ObjectLoader: explicitly ignoring section '%s' (due to memory.conf)\n",
                            sectionName);
        } else {
            result = &description_->addressSpaces[mapping.addressSpaceIndex];
            if (general)
                std::printf("ObjectLoader: explicitly loading section '%s' into address space '%s' (due to "
                            "memory.conf)\n",
                            sectionName, orNull(result->name));
        }
    }
    // A section called "ROM" goes to the space called "ROM", even without the alloc bit.
    for (uint32_t i = 0; i < description_->numAddressSpaces && !decided; ++i) {
        const ObjectLoaderAddressSpace& space = description_->addressSpaces[i];
        if (space.name && std::strcmp(space.name, sectionName) == 0) {
            decided = true;
            result = &space;
            if (general)
                std::printf(
                    "ObjectLoader: implicitly loading section '%s' into address space '%s' (since name of "
                    "section == name of address space)\n",
                    sectionName, space.name);
        }
    }
    if (!decided) {
        if (flags & 0x2) {
            result = defaultSpace_;
            if (general)
                std::printf("ObjectLoader: implicitly loading section '%s' into default address space '%s' "
                            "(because alloc bit is set)\n",
                            sectionName, orNull(result->name));
        } else if (general) {
            std::printf(
                "ObjectLoader: implicitly ignoring data and symbols from section '%s' (since alloc bit not "
                "set and since it is not explicitly loaded)\n",
                sectionName);
        }
    }
    // An answer from a mapping or a space name does not depend on the flags, so it goes into the
    // main cache whoever asked. Only the undecided case is kept apart.
    if (!data && !decided) {
        askedWithoutData_[sectionName] = result;
        return result;
    }
    sectionCache_[sectionName] = result;
    lastSection_ = sectionName;
    lastSpace_ = {true, result};
    return result;
}

// Reads at most the first 16 bytes. Zero bytes give just " :", with data not touched.
std::string ObjectLoader::hexPreview(const uint8_t* data, uint64_t size) {
    static const char digits[] = "0123456789ABCDEF";
    const uint64_t shown = size < 16 ? size : 16;
    std::string text;
    for (uint64_t i = 0; i < shown; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
        // The wider gap follows bytes 4, 8 and 12, and nothing follows the last byte shown.
        if (i + 1 < shown) text += (i % 4 == 3) ? "  " : " ";
    }
    if (size > 16) text += " ...";
    text += " :";
    for (uint64_t i = 0; i < shown; ++i)
        text += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    return text;
}

// Prints up to 16 rows of 16 bytes at the addresses reported, before masking. For 0x120 bytes at
// 0x1000 the rows run from 0x1000 to 0x10F0, and the last line names 0x1100 up to 0x111F.
void ObjectLoader::hexDump(uint64_t address, const uint8_t* data, uint64_t size) const {
    const uint64_t shown = size < 256 ? size : 256;
    for (uint64_t offset = 0; offset < shown; offset += 16) {
        uint64_t n = shown - offset < 16 ? shown - offset : 16;
        std::printf("ObjectLoader: %016" PRIX64 ": %s\n", address + offset,
                    hexPreview(data + offset, n).c_str());
    }
    if (size > 256)
        std::printf("ObjectLoader: %016" PRIX64 ": ... (up to including %016" PRIX64 ")\n", address + 256,
                    address + size - 1);
}

// Data goes one of three ways: small pieces join the pending run, chunking sends large packets,
// and without chunking each MAU is a packet of its own.
void ObjectLoader::putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                              const uint8_t* data, uint32_t flags, uint32_t type) {
    // Set before anything can be dropped, so even data of an ignored section counts as a sign that
    // the format took the file.
    reported_ = true;
    if ((verbose_ & OBJECT_LOADER_VERBOSE_RAW_DATA) && (baseAddress || size || data))
        std::printf("ObjectLoader::putRawData(sectionName=%s, baseAddress=0x%08" PRIX64 ", size=0x%08" PRIX64
                    ", ...);\n",
                    orNull(sectionName), baseAddress, size);
    if ((verbose_ & OBJECT_LOADER_VERBOSE_HEX_DUMP) && data) hexDump(baseAddress, data, size);
    // Asked before the test for null data, so a call without bytes still fixes the space of its
    // section.
    const ObjectLoaderAddressSpace* space = resolveSectionAddressSpace(sectionName, flags);
    if (!data || !space || !client_) return;
    const uint64_t mask = addressMask(*space);
    // Text records and words: a route and a write each cost more than their bytes, so those that
    // follow on from each other go as one packet (each packet is printed: none gathered then).
    constexpr uint64_t kGatheredPiece = 64 * 1024, kRunBytes = 256 * 1024;
    // Without chunking the client gets one packet per MAU, which a gathered run would break.
    if (gathering_ && chunking_ && !(verbose_ & OBJECT_LOADER_VERBOSE_PACKETS)) {
        if (size == 0) return;
        if (size < kGatheredPiece) {
            // With a run of 16 bytes at 0x1000, a piece at 0x1010 joins it and one at 0x1020
            // starts a new run. A change of space, flags or type, or growth past 256 KiB, also
            // starts a new one.
            const uint64_t at = baseAddress & mask;
            // Not across the top of the space, where the next piece's address folds.
            const bool follows = !run_.bytes.empty() && run_.space == space && run_.flags == flags &&
                                 run_.type == type && at > run_.address &&
                                 at - run_.address == run_.bytes.size() &&
                                 run_.bytes.size() + size <= kRunBytes;
            if (!follows) {
                flushRun();
                run_.bytes.reserve(kRunBytes);
                run_.space = space;
                run_.address = at;
                run_.flags = flags;
                run_.type = type;
            }
            // Copied, so the caller may reuse its buffer as soon as this returns.
            run_.bytes.insert(run_.bytes.end(), data, data + size);
            return;
        }
        // A large piece goes out directly, so the pending run must leave first; otherwise older
        // bytes could overwrite newer ones at the same address.
        flushRun();
    }
    auto deliver = [&](uint64_t address, const uint8_t* bytes, uint32_t length) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_PACKETS)
            std::printf("ObjectLoader: putPacket(id=%d, address=%08" PRIX64
                        ", data=%s, mauBytes=%08X, flags=%d, "
                        "type=%d);\n",
                        static_cast<int>(space->id), address, hexPreview(bytes, length).c_str(), length,
                        static_cast<int>(flags), static_cast<int>(type));
        client_->putPacket(space->id, address, bytes, length, flags, type);
    };
    if (chunking_) {
        // 0x50000000 bytes leave as packets of 0x40000000 and 0x10000000. The chunk limit also
        // keeps each length within the 32 bits of putPacket.
        for (uint64_t offset = 0; offset < size; offset += kChunkSize) {
            uint64_t length = size - offset < kChunkSize ? size - offset : kChunkSize;
            deliver((baseAddress + offset) & mask, data + offset, static_cast<uint32_t>(length));
        }
        return;
    }
    // Data advances in bytes and addresses in address units: with 4 bytes and 1 unit per MAU, 8
    // bytes at 0x100 become packets at 0x100 and 0x101.
    const uint64_t m = space->bytesPerMau;
    const uint64_t units = space->addressUnitsPerMau;
    const uint64_t count = size / m;
    for (uint64_t k = 0; k < count; ++k)
        deliver((baseAddress + k * units) & mask, data + k * m, static_cast<uint32_t>(m));
}

namespace {

// Largest block of zeros a default zero-fill hands over at once (mapped lazily by calloc).
constexpr uint64_t kZeroBlock = 0x40000000;

// Returns at most kZeroBlock bytes; callers pass the same block repeatedly to cover a larger
// range. It comes from calloc, so the deleter has to be free and not delete.
std::unique_ptr<uint8_t, decltype(&std::free)> zeroBlock(uint64_t size) {
    const uint64_t block = size < kZeroBlock ? size : kZeroBlock;
    std::unique_ptr<uint8_t, decltype(&std::free)> zeros(static_cast<uint8_t*>(std::calloc(block, 1)), &std::free);
    if (!zeros) throw ObjectLoaderError("out of memory for 0x" + std::to_string(block) + " zero bytes");
    return zeros;
}

} // namespace

void ObjectLoaderRawInterface::putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size,
                                           uint32_t flags, uint32_t type) {
    // calloc may return null for a size of 0, which zeroBlock would report as lack of memory.
    if (size == 0) return;
    const auto zeros = zeroBlock(size);
    // 0x90000000 zeros take three calls, of 0x40000000, 0x40000000 and 0x10000000 bytes, all
    // reading the same block.
    for (uint64_t offset = 0; offset < size; offset += kZeroBlock) {
        const uint64_t length = size - offset < kZeroBlock ? size - offset : kZeroBlock;
        putRawData(sectionName, baseAddress + offset, length, zeros.get(), flags, type);
    }
}

void ObjectLoaderInterface::putZeros(uint32_t id, uint64_t address, uint64_t mauBytes, uint32_t flags,
                                     uint32_t type) {
    if (mauBytes == 0) return;
    const auto zeros = zeroBlock(mauBytes);
    for (uint64_t offset = 0; offset < mauBytes; offset += kZeroBlock) {
        const uint64_t length = mauBytes - offset < kZeroBlock ? mauBytes - offset : kZeroBlock;
        // The address is passed on as it is: ObjectLoader has already masked the start it hands to
        // putZeros.
        putPacket(id, address + offset, zeros.get(), static_cast<uint32_t>(length), flags, type);
    }
}

void ObjectLoader::putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size, uint32_t flags,
                               uint32_t type) {
    reported_ = true;
    // Pending data was reported earlier and must reach the client before the zeros, or it could
    // overwrite them.
    flushRun();
    constexpr uint32_t kPrinted =
        OBJECT_LOADER_VERBOSE_RAW_DATA | OBJECT_LOADER_VERBOSE_HEX_DUMP | OBJECT_LOADER_VERBOSE_PACKETS;
    // Per-MAU packets and the printed forms need the bytes themselves.
    if (!chunking_ || (verbose_ & kPrinted)) {
        // The base version splits the range and comes back through putRawData, which does the
        // routing, masking and printing. Naming the class bypasses virtual dispatch, which would
        // call this method again.
        ObjectLoaderRawInterface::putZeroFill(sectionName, baseAddress, size, flags, type);
        return;
    }
    const ObjectLoaderAddressSpace* space = resolveSectionAddressSpace(sectionName, flags);
    if (!space || !client_) return;
    const uint64_t mask = addressMask(*space);
    // Zeros need no buffer: one range, which the client can refuse whole before it writes any of it;
    // pieces only where the space's mask folds the range.
    const uint64_t start = baseAddress & mask;
    // Compares without adding, since start + size could overflow. In a 32-bit space with start
    // 0xFFFFF000, size 0x1000 fits (0xFFF <= 0xFFF) and goes as one call; 0x1001 does not.
    if (size - 1 <= mask - start) {
        client_->putZeros(space->id, start, size, flags, type);
        return;
    }
    for (uint64_t offset = 0; offset < size; offset += kChunkSize) {
        const uint64_t length = size - offset < kChunkSize ? size - offset : kChunkSize;
        client_->putZeros(space->id, (baseAddress + offset) & mask, length, flags, type);
    }
}

// Symbols are kept more readily than data: one whose section has no address space still reaches
// the client, in the default space, unless it belongs to a debug section.
void ObjectLoader::putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                             uint32_t binding, uint32_t type) {
    reported_ = true;
    flushRun();
    if (verbose_ & OBJECT_LOADER_VERBOSE_SYMBOLS) {
        size_t length = symbolName ? std::strlen(symbolName) : 0;
        std::string pad = length < 30 ? std::string(30 - length, ' ') : std::string();
        std::printf("ObjectLoader::putSymbol(symbolName='%s'%s, address=0x%08" PRIX64 ", size=%08" PRIX64
                    ", sectionName='%s', binding=0x%X, type=0x%X);\n",
                    orNull(symbolName), pad.c_str(), address, size, orNull(sectionName), binding, type);
    }
    // Asks with flags 0 and data false, so that a symbol seen before its section's data cannot fix
    // the section as having no space.
    const ObjectLoaderAddressSpace* space = resolveSectionAddressSpace(sectionName, 0, false);
    if (!space) {
        // Compares the first six characters, so ".debug_line" is covered too. This applies only to
        // debug sections without a space; a mapping that places one keeps its symbols.
        if (sectionName && std::strncmp(sectionName, ".debug", 6) == 0) return;
        space = defaultSpace_;
    }
    uint32_t id = space->id;
    uint64_t mask = addressMask(*space);
    // A symbol with a null or empty section name gets this fixed id instead of a space's id, and
    // its address goes out unmasked.
    if (!sectionName || !*sectionName) {
        id = 0x7FFFFFFF;
        mask = ~0ull;
    }
    if (client_) client_->putSymbol(id, symbolName ? symbolName : "", address & mask, size, binding, type);
}

void ObjectLoader::putProgramExecutionStartAddress(uint64_t address) {
    reported_ = true;
    flushRun();
    if (verbose_ & OBJECT_LOADER_VERBOSE_START_ADDRESS)
        std::printf("ObjectLoader::putProgramExecutionStartAddress(address=0x%08" PRIX64 ");\n", address);
    // Masked with the default space's width, as the call names no section.
    if (client_) client_->putProgramExecutionStartAddress(address & addressMask_);
}

void ObjectLoader::putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                                      uint32_t lineNumber) {
    reported_ = true;
    flushRun();
    if (verbose_ & OBJECT_LOADER_VERBOSE_SOURCE_REFERENCES)
        std::printf("ObjectLoader::putSourceReference(address=0x%08" PRIX64 ", sectionName=%s, fileName=%s, "
                    "lineNumber=%d);\n",
                    address, orNull(sectionName), orNull(fileName), static_cast<int>(lineNumber));
    const ObjectLoaderAddressSpace* space = resolveSectionAddressSpace(sectionName, 0, false);
    // A reference without a section, or in one that has no space, counts as the default space.
    // Unlike putSymbol, debug sections are not dropped and a missing name gets no special id.
    if (!space) space = defaultSpace_;
    if (client_)
        client_->putSourceReference(space->id, address & addressMask(*space), fileName ? fileName : "",
                                    lineNumber);
}

void ObjectLoader::putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                         uint64_t numValue, const void* anyValue) {
    reported_ = true;
    flushRun();
    if (verbose_ & OBJECT_LOADER_VERBOSE_OBJECT_INFO)
        std::printf(
            "ObjectLoader::putSpecificObjectInfo(key=%s, sectionName=%s, strValue='%s', numValue=0x%08" PRIX64
            ", anyValue=%p);\n",
            orNull(key), orNull(sectionName), orNull(strValue), numValue, anyValue);
    const ObjectLoaderAddressSpace* space = resolveSectionAddressSpace(sectionName, 0, false);
    if (!space) space = defaultSpace_;
    // Only the space id is worked out here. The key, the text and the pointer pass through as
    // given, null included, and numValue is not masked.
    if (client_) client_->putSpecificObjectInfo(space->id, key, strValue, numValue, anyValue);
}
