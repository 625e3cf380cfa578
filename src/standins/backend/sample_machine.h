#pragma once

// The sample machine: a machine folder (Wine-style prefix layout) with one installed game
// per launcher the app scans, the registry keys its scanners read, the launchers' URI
// schemes registered to a sample launcher, a monitor with an EDID and a few device facts.
// Each game's folder holds the sample game program; both programs are Windows programs
// taken from `programsDir` (sample_game.exe, sample_launcher.exe).

#include <string>

namespace tavrel::standin {

struct SampleMachineResult {
    bool ok = false;
    std::string error;
};

// Makes the machine in `root`, which must not exist or be empty.
SampleMachineResult makeSampleMachine(const std::string& root, const std::string& programsDir);

// The 128 bytes of the sample monitor's EDID (manufacturer, model name and serial number
// descriptors, a valid checksum).
std::string sampleMonitorEdid();

// Native path of a machine path ("D:\\SteamLibrary" -> "<root>/drive_d/SteamLibrary").
std::string nativeOnSampleMachine(const std::string& root, const std::string& windowsPath);

}  // namespace tavrel::standin
