// The launch probes' Linux layer: processes from /proc, power from /sys/class/power_supply,
// volumes from statfs, /proc/self/mountinfo and /sys/class/block.

#include "profiling/LaunchProbes.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quillmoor::launchprobe
{
namespace
{
// These limits shorten only the lists. The counts cover everything that was found, and the rest is
// reported as "processesNotListed" or "volumesNotListed".
constexpr int maxListedProcesses = 16;
constexpr int maxListedVolumes = 8;

// A negative age means there is none and comes back as exactly -1. Otherwise 12.36 is scaled to
// 123.6, rounded to 124 and returned as 12.4.
juce::var ageInTenths (double age)
{
    if (age < 0)
        return -1;

    return std::round (age * 10.0) / 10.0; // the nearest double to the tenth
}

// The unit is 1024 * 1024 * 1024 bytes: 500107862016 bytes are about 465.76 units and come back as
// 465.8. A negative size, the default in VolumeInfo, stays -1.
juce::var gigabytesInTenths (std::int64_t bytes)
{
    if (bytes < 0)
        return -1;

    return std::round (static_cast<double> (bytes) / 1073741824.0 * 10.0) / 10.0;
}

// A file that cannot be opened gives the same empty text as an empty file, so callers handle both
// alike.
juce::String readSmallText (const juce::File& file)
{
    // /proc and /sys report a size of 0: read what is there, bounded.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, 65536);
    return block.toString();
}

//==============================================================================
juce::var otherProcessesProbe()
{
    const auto ownName = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    const auto ticksPerSecond = ::sysconf (_SC_CLK_TCK);
    // The first number is the seconds since boot. It is read once, before the scan, so that all
    // ages are measured against the same moment.
    const auto uptime = readSmallText (juce::File ("/proc/uptime")).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    const auto ownPid = static_cast<int> (::getpid());

    std::vector<ProcessRecord> records;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = entry.getFileName();
        // Only the folders named by digits alone are processes; /proc also holds folders such as
        // "sys".
        if (! name.containsOnly ("0123456789"))
            continue;

        const auto pid = name.getIntValue();
        if (pid <= 0 || pid == ownPid)
            continue;

        // A process may exit while it is being read. Without "cmdline" the block stays empty and
        // the command line counts as unknown; without "stat" processFromProcTexts returns nothing
        // and the process is skipped.
        juce::MemoryBlock commandLine;
        if (juce::FileInputStream in (entry.getChildFile ("cmdline")); in.openedOk())
            in.readIntoMemoryBlock (commandLine, 65536);

        // This filter only asks whether the name belongs to the program, so the other facts are
        // passed as unknown. The role is settled in shapeOtherProcesses, once all the records are
        // there.
        if (auto record = processFromProcTexts (pid, readSmallText (entry.getChildFile ("stat")), commandLine, uptime, ticksPerSecond))
            if (classifyQuillmoorProcess (record->name, ownName, {}, false, false).isNotEmpty())
                records.push_back (std::move (*record));
    }

    return shapeOtherProcesses (records, ownName);
}

juce::var powerProbe()
{
    // Linux has no system-wide low-power mode or thermal state to read.
    return json::object ({ { "onBattery", onBatteryFrom (juce::File ("/sys/class/power_supply")) },
                           { "batterySaver", "unknown" },
                           { "powerPlan", "unknown" },
                           { "lowPowerMode", "unknown" },
                           { "thermalState", "" } });
}

//==============================================================================
/** A mount: where it is mounted and what it is mounted from. */
struct Mount
{
    juce::String mountPoint, source;
};

/** The mount that holds `path` (the longest mount point that contains it). */
Mount mountHolding (const juce::String& path)
{
    // The empty mount point has length 0, so the first mount that holds the path replaces it. It
    // is returned as it is when the mount table cannot be read.
    Mount best;

    for (const auto& line : juce::StringArray::fromLines (readSmallText (juce::File ("/proc/self/mountinfo"))))
    {
        // "id parent major:minor root mountPoint options ... - type source superOptions"
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        // A varying number of optional fields stands before the dash, so the source is counted
        // from the dash: with the dash at index 7 the source is at index 9.
        const auto dash = fields.indexOf ("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;

        // Blanks separate the fields, so the kernel writes a blank inside a path as \040. It is
        // turned back here to compare with real paths.
        const auto mountPoint = fields[4].replace ("\\040", " ");
        // The added slash keeps "/data" from claiming "/database". The root is tested by itself
        // because "//" would match no ordinary path.
        const bool holds = mountPoint == "/" || path == mountPoint || path.startsWith (mountPoint + "/");

        // On equal lengths the later line wins, since a mount placed over another on the same
        // point hides the earlier one.
        if (holds && mountPoint.length() >= best.mountPoint.length())
            best = { mountPoint, fields[dash + 2] };
    }

    return best;
}

/** The solid-state flag, model and interconnect of a block device ("sda1", "nvme0n1p2"). */
void describeBlockDevice (const juce::String& deviceName, VolumeInfo& info)
{
    // The entry is a link into the device tree, and the target path is needed twice: to climb from
    // a partition to its disk (".../sda/sda1" to ".../sda") and to read the interconnect from its
    // folder names.
    auto device = juce::File ("/sys/class/block").getChildFile (deviceName).getLinkedTarget();

    // A partition's queue and device details live with its disk, one folder up.
    if (! device.getChildFile ("queue").isDirectory())
        device = device.getParentDirectory();

    const auto rotational = readSmallText (device.getChildFile ("queue/rotational")).trim();
    // The kernel's flag is "1" for spinning disks. An unreadable flag is an empty text and must
    // end as "unknown", not as "no".
    info.solidState = rotational == "0" ? "yes" : rotational == "1" ? "no" : "unknown";
    info.model = readSmallText (device.getChildFile ("device/model")).trim();

    const auto path = device.getFullPathName();
    // The first match wins, so a device reached over USB is "USB" whatever else its path holds. An
    // empty text means that none of these matched.
    info.busType = path.contains ("/usb") ? "USB" : path.contains ("/nvme") ? "NVMe" : path.contains ("/ata") ? "SATA"
                 : path.contains ("/virtio") ? "Virtio" : "";
}

VolumeInfo volumeOf (const juce::File& folder)
{
    VolumeInfo info;
    struct statfs fs {};

    // On failure `statOk` stays false, by which shapeVolumes counts the folder as unread.
    if (::statfs (folder.getFullPathName().toRawUTF8(), &fs) != 0)
        return info;

    info.statOk = true;
    // This id is the key by which shapeVolumes merges folders that share a volume.
    info.volumeId = juce::String (fs.f_fsid.__val[0]) + ":" + juce::String (fs.f_fsid.__val[1]);
    // Free space is what an unprivileged user may still fill, without the reserved blocks. Both
    // factors are widened first so that the product is computed in 64 bits.
    info.freeBytes = static_cast<std::int64_t> (fs.f_bavail) * static_cast<std::int64_t> (fs.f_bsize);
    info.totalBytes = static_cast<std::int64_t> (fs.f_blocks) * static_cast<std::int64_t> (fs.f_bsize);

    // A folder that is itself a link is resolved first; otherwise the mount holding the link would
    // be found instead of the one holding the data.
    const auto mount = mountHolding (folder.getLinkedTarget().getFullPathName());
    info.startupVolume = mount.mountPoint == "/";

    // Sources such as "tmpfs" name no block device and keep the defaults. A name under /dev may be
    // a link, while /sys/class/block goes by the kernel's device names, hence the link is
    // followed.
    if (mount.source.startsWith ("/dev/"))
        describeBlockDevice (juce::File (mount.source).getLinkedTarget().getFileName(), info);

    return info;
}

juce::var disksProbe (const std::function<FolderList()>& folders, const std::atomic<bool>& interrupt)
{
    if (! folders)
        return json::object ({ { "volumes", juce::Array<juce::var>() }, { "volumesNotListed", 0 }, { "unreadFolders", 0 } });

    std::vector<std::pair<juce::String, VolumeInfo>> entries;

    for (const auto& [label, folder] : folders())
    {
        // The flag is looked at between folders only, so a folder already being read is finished
        // first. What was gathered until then is still reported.
        if (interrupt)
            break;

        const auto path = folder.getFullPathName();
        // A folder that does not exist is left out altogether; "unreadFolders" counts only those
        // that exist but whose volume could not be read.
        if (path.isEmpty() || ::access (path.toRawUTF8(), F_OK) != 0)
            continue;

        entries.emplace_back (label, volumeOf (folder));
    }

    return shapeVolumes (entries);
}
} // namespace

//==============================================================================
Probes realProbes (std::function<FolderList()> folders, int antivirusTimeoutMs)
{
    juce::ignoreUnused (antivirusTimeoutMs); // no product source on this platform

    Probes probes;
    probes.otherProcesses = otherProcessesProbe;
    probes.power = powerProbe;
    // The callable moves into the probe and runs on the collection thread. That thread may be left
    // running detached, so whatever `folders` captures must stay valid for as long as it runs.
    probes.disks = [folders = std::move (folders)] (const std::atomic<bool>& interrupt) { return disksProbe (folders, interrupt); };
    probes.antivirus = [] (const std::atomic<bool>&) { return antivirusResult(); };
    probes.onThreadStart = [] { ::setpriority (PRIO_PROCESS, 0, 19); }; // this thread only, on Linux
    return probes;
}

juce::String classifyQuillmoorProcess (const juce::String& name, const juce::String& ownName, const juce::String& commandLine,
                                       bool commandLineKnown, bool spawnedByProgram)
{
    const auto n = name.trim();

    if (n.equalsIgnoreCase ("Quillmoor Plugin Scanner"))
        return "scan_helper";

    if (n.equalsIgnoreCase (ownName.trim()) || n.equalsIgnoreCase ("Quillmoor Pro") || n.equalsIgnoreCase ("Quillmoor Pro.exe"))
    {
        // A known command line decides alone: a copy started by the program but without the
        // argument is still "pro". The parent counts only when there is no command line.
        const bool scanWorker = commandLineKnown ? commandLine.contains ("--PluginScan:") : spawnedByProgram;
        return scanWorker ? "scan_helper" : "pro";
    }

    return {};
}

juce::var shapeOtherProcesses (const std::vector<ProcessRecord>& records, const juce::String& ownName)
{
    // The pids are gathered in a pass of their own because a parent may stand later in the list
    // than its child.
    std::vector<int> programPids;
    for (const auto& record : records)
        if (classifyQuillmoorProcess (record.name, ownName, {}, false, false).isNotEmpty())
            programPids.push_back (record.pid);

    std::vector<std::pair<juce::String, double>> kept;
    for (const auto& record : records)
    {
        const bool spawnedByProgram = std::find (programPids.begin(), programPids.end(), record.parentPid) != programPids.end();
        const auto role = classifyQuillmoorProcess (record.name, ownName, record.commandLine, record.commandLineKnown, spawnedByProgram);

        if (role.isNotEmpty())
            kept.emplace_back (role, record.ageSeconds);
    }

    // Oldest first, so that the list limit drops the youngest. The stable sort keeps equal ages in
    // the order they were found.
    std::stable_sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });

    int proCount = 0, helperCount = 0;
    double oldest = -1.0;
    juce::Array<juce::var> listed;

    for (const auto& [role, age] : kept)
    {
        (role == "pro" ? proCount : helperCount) += 1;
        // Taken over all kept processes, listed or not; it stays -1 when there are none.
        oldest = std::max (oldest, age);

        if (listed.size() < maxListedProcesses)
            listed.add (json::object ({ { "role", role }, { "ageSeconds", ageInTenths (age) } }));
    }

    return json::object ({ { "otherProCount", proCount },
                           { "otherScanHelperCount", helperCount },
                           { "oldestOtherAgeSeconds", ageInTenths (oldest) },
                           { "processes", listed },
                           { "processesNotListed", static_cast<int> (kept.size()) - listed.size() } });
}

juce::var shapeVolumes (const std::vector<std::pair<juce::String, VolumeInfo>>& entries)
{
    struct Volume
    {
        VolumeInfo info;
        juce::StringArray holds;
    };

    std::vector<Volume> volumes;
    int unreadFolders = 0;

    for (const auto& entry : entries)
    {
        const auto& info = entry.second;

        if (! info.statOk)
        {
            ++unreadFolders;
            continue;
        }

        // Folders are grouped by volume id in the order the volumes first appear: labels A and B
        // on one volume and C on another give two entries, the first holding A and B.
        auto found = std::find_if (volumes.begin(), volumes.end(), [&info] (const Volume& v) { return v.info.volumeId == info.volumeId; });
        if (found == volumes.end())
            found = volumes.insert (volumes.end(), Volume { info, {} });

        found->holds.addIfNotAlreadyThere (entry.first);
    }

    juce::Array<juce::var> listed;
    int otherNumber = 0;

    for (const auto& volume : volumes)
    {
        if (listed.size() == maxListedVolumes)
            break;

        const auto& info = volume.info;
        juce::Array<juce::var> holds;
        for (const auto& label : volume.holds)
            holds.add (label);

        // The number rises only for volumes other than the startup one, so the labels run
        // "other-1", "other-2" without gaps wherever the startup volume stands.
        listed.add (json::object ({ { "label", info.startupVolume ? juce::String ("startup") : "other-" + juce::String (++otherNumber) },
                                    { "holds", holds },
                                    { "startupVolume", info.startupVolume },
                                    { "solidState", info.solidState.isEmpty() ? juce::String ("unknown") : info.solidState },
                                    { "model", info.model.trim().substring (0, 120) },
                                    { "busType", info.busType.trim().substring (0, 40) },
                                    { "freeGB", gigabytesInTenths (info.freeBytes) },
                                    { "totalGB", gigabytesInTenths (info.totalBytes) } }));
    }

    return json::object ({ { "volumes", listed },
                           { "volumesNotListed", static_cast<int> (volumes.size()) - listed.size() },
                           { "unreadFolders", unreadFolders } });
}

juce::var antivirusResult()
{
    return json::object ({ { "status", "not_windows" },
                           { "products", juce::Array<juce::var>() },
                           { "productsNotListed", 0 },
                           { "anyRealTimeProtectionOn", "unknown" } });
}

std::optional<ProcessRecord> processFromProcTexts (int pid, const juce::String& statText, const juce::MemoryBlock& commandLine,
                                                   double uptimeSeconds, long ticksPerSecond)
{
    // "pid (comm) state ppid ... starttime(22nd field) ...": the name may hold blanks and
    // parentheses, so the fields are counted from its last closing parenthesis.
    const auto open = statText.indexOfChar ('(');
    const auto close = statText.lastIndexOfChar (')');
    // This also catches the empty text of a process that has already gone.
    if (open < 0 || close < open)
        return std::nullopt;

    auto fields = juce::StringArray::fromTokens (statText.substring (close + 1).trim(), " ", {});
    fields.removeEmptyStrings();
    // Index 0 is the state, the 3rd field of the whole text, so field n is at index n - 3: the
    // parent at 1 and the start time at 19, which takes at least 20 fields. The tick rate is a
    // divisor below and must be above 0.
    if (fields.size() < 20 || ticksPerSecond <= 0)
        return std::nullopt;

    ProcessRecord record;
    record.pid = pid;
    record.name = statText.substring (open + 1, close);
    record.parentPid = fields[1].getIntValue();
    // With an uptime of 1000 s, a start at tick 95000 and 100 ticks per second, the age is 1000 -
    // 950 = 50 s. A process started after the uptime was read would come out negative, which
    // elsewhere means unknown, so it is raised to 0.
    record.ageSeconds = std::max (0.0, uptimeSeconds - fields[19].getDoubleValue() / static_cast<double> (ticksPerSecond));

    // The kernel cuts the name at 15 bytes; the program's own name is the file name of
    // its first argument.
    juce::StringArray arguments;
    const auto* bytes = static_cast<const char*> (commandLine.getData());
    // Each NUL closes one argument, and bytes after the last NUL are not taken. An empty block, as
    // kernel threads have, yields no arguments and leaves the command line unknown.
    for (size_t start = 0, i = 0; i < commandLine.getSize(); ++i)
        if (bytes[i] == 0)
        {
            arguments.add (juce::String::fromUTF8 (bytes + start, static_cast<int> (i - start)));
            start = i + 1;
        }

    if (! arguments.isEmpty())
    {
        record.commandLineKnown = true;
        record.commandLine = arguments.joinIntoString (" ");

        // When the first argument is empty or ends in a slash, no file name is left and the
        // kernel's shorter name is kept.
        if (const auto program = arguments[0].fromLastOccurrenceOf ("/", false, false); program.isNotEmpty())
            record.name = program;
    }

    return record;
}

juce::String onBatteryFrom (const juce::File& supplies)
{
    // Every supply is looked at before deciding, because mains power outweighs a battery that
    // reports discharging, in whatever order they are found. Supplies of other types change
    // neither flag.
    bool mainsOnline = false, discharging = false;

    for (const auto& supply : supplies.findChildFiles (juce::File::findDirectories | juce::File::findFiles, false))
    {
        const auto type = readSmallText (supply.getChildFile ("type")).trim();

        if (type == "Mains" && readSmallText (supply.getChildFile ("online")).trim() == "1")
            mainsOnline = true;
        else if (type == "Battery" && readSmallText (supply.getChildFile ("status")).trim() == "Discharging")
            discharging = true;
    }

    return mainsOnline ? "no" : discharging ? "yes" : "unknown";
}
} // namespace quillmoor::launchprobe
