#pragma once
// The files a run reads that a component found in its own settings (an image loader's images), so
// that the host can refuse an output that would write onto one of them before anything is written.

#include "framework/component/params.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vk {

struct FileRead {
    std::string setting; // where the user named it, as the user writes it ("-C elfloader.elf")
    std::string path;    // as given
};

// Thread-safe.  The same path under the same setting is kept once.
void noteFileRead(const std::string& setting, const std::string& path);
std::vector<FileRead> filesRead();
// A component's hierarchical name ("Validation_Pexacore:elfloader", "Validation_Pexacore.sdram0_metadata")
// as -C names it, without the top ("elfloader", "sdram0_metadata").
std::string commandLineName(const std::string& hierarchicalName);

// A file a component reads, by the parameter that names it.
struct ParameterFile {
    std::string parameter; // "elf"
    std::string path;      // as given
};
// A component type, or a built-in plug-in by the name a plug-in list gives it ("CPIPerClass"), whose
// parameters name files it reads tells which, so that they are known before any of them is made (a
// parameter listing is written without building the platform): `namer` answers them from its own
// parameters; whoever knows where the user named those notes them (noteFileRead).
using ParameterFilesNamer = std::vector<ParameterFile> (*)(const Params& parameters);
void registerParameterFiles(const std::string& type, ParameterFilesNamer namer);
// Null for a type that registered none.
ParameterFilesNamer parameterFilesNamer(const std::string& type);
// Notes each file under its parameter of the component `instance`, as -C names it ("-C elfloader.elf").
void noteParameterFiles(const std::string& instance, const std::vector<ParameterFile>& files);

// The files read that an output to `path` would write onto (an existing file by what it is, a new
// one by its directory and name, through any spelling or link); none for a device, a FIFO or a
// descriptor of the process's own, which take outputs as they come.
std::vector<FileRead> filesReadAt(const std::string& path);

// An output that a component or plug-in names in its settings (a trace file), told before it is
// opened: empty when it may be written, else why not ("the file of -a 'app.elf', which the run
// reads").  Kept (`setting` as for the files read), so that the host's own outputs are kept apart
// from it.
std::string claimOutputFile(const std::string& setting, const std::string& path);
std::vector<FileRead> filesWritten();

// Opens a claimed output for writing from its start.  Between a host's outputsToBeChecked and its
// outputsChecked, an existing file keeps what it holds, since an input named later (an image loader's
// image) may still make the run refuse to write it; it is emptied at outputsChecked.  Otherwise it is
// emptied at once.  Null with `why` on failure.
std::FILE* openClaimedOutput(const std::string& path, std::string& why);
// A host that checks every output against the files the run reads before anything is written says so
// before any output is opened.
void outputsToBeChecked();
// The host found that no output writes onto an input: the outputs opened so far are emptied (what was
// written to them already stays), and later ones are emptied as they are opened.
void outputsChecked();

} // namespace vk
