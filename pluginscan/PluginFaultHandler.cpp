#include "pluginscan/PluginFaultHandler.h"

#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "foundation/SignalSafeText.h"
#include "pluginscan/EvidenceFiles.h"
#include "pluginscan/Lv2BundleBinaries.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/ucontext.h>
#include <unistd.h>

namespace quillmoor::pluginfault
{
namespace
{
//==============================================================================
// State the handler reads. All of it is set before the handler is installed.

constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int numHandledSignals = static_cast<int> (std::size (handledSignals));

int recordFd = -1;
int probePipe[2] = { -1, -1 };
pid_t installedPid = 0;
struct sigaction previousActions[numHandledSignals];
char recordBuffer[4096];
std::atomic<int> handling { 0 };
std::atomic<bool> installedFlag { false };

//==============================================================================
// State of the live map. One lock guards the map, the manifest cache and the map file:
// plug-ins may be created off the message thread (the measurement renderer does).

std::mutex& liveLock()
{
    static std::mutex lock;
    return lock;
}

juce::File& liveDirectory()
{
    static juce::File directory;
    return directory;
}

ModuleMap& liveMap()
{
    static ModuleMap map;
    return map;
}

std::map<juce::String, juce::StringArray>& manifestIris()
{
    static std::map<juce::String, juce::StringArray> cache;
    return cache;
}

/** Per bundle: the binary each of its plug-ins names, by URI. */
std::map<juce::String, std::map<juce::String, juce::String>>& bundleBinaries()
{
    static std::map<juce::String, std::map<juce::String, juce::String>> cache;
    return cache;
}

/** Caller holds liveLock. */
void writeLiveMap()
{
    if (liveDirectory() == juce::File())
        return;

    files::replaceFileContent (liveDirectory().getChildFile (moduleMapFileName),
                               json::write (moduleMapToVar (liveMap()), json::Layout::singleLine));
}

//==============================================================================
// The handler's text. No allocation, no library calls beyond write, read, getpid,
// sigaction and raise.

/** Adds one frame line ("frame=0x<hex>"). */
void addFrame (signalsafe::FixedText& text, std::uint64_t address) noexcept
{
    text.add ("frame=0x").addHex (address).addChar ('\n');
}

void drainProbe() noexcept
{
    char sink[64];

    while (::read (probePipe[0], sink, sizeof (sink)) > 0)
    {
    }
}

/** Copies `size` bytes at `address` without touching them ourselves: the kernel reads them
    into the pipe and reports an unreadable address as a failed write instead of a fault. */
bool probe (std::uint64_t address, void* out, size_t size) noexcept
{
    if (probePipe[1] < 0)
        return false;

    const auto written = ::write (probePipe[1], reinterpret_cast<const void*> (address), size);

    if (written <= 0)
        return false;

    drainProbe();

    if (static_cast<size_t> (written) != size)
        return false;

    std::memcpy (out, reinterpret_cast<const void*> (address), size);
    return true;
}

void chainToPreviousAction (int signal, siginfo_t* info, void* context) noexcept
{
    for (int i = 0; i < numHandledSignals; ++i)
    {
        if (handledSignals[i] != signal)
            continue;

        const auto& previous = previousActions[i];

        if ((previous.sa_flags & SA_SIGINFO) != 0)
        {
            if (previous.sa_sigaction != nullptr)
                previous.sa_sigaction (signal, info, context);
        }
        else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
        {
            previous.sa_handler (signal);
        }
    }
}

void writeRecord (int signal, void* context) noexcept
{
    std::uint64_t pc = 0, sp = 0, fp = 0;

    if (context != nullptr)
    {
        const auto& registers = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;
        pc = static_cast<std::uint64_t> (registers[REG_RIP]);
        sp = static_cast<std::uint64_t> (registers[REG_RSP]);
        fp = static_cast<std::uint64_t> (registers[REG_RBP]);
    }

    signalsafe::FixedText text (recordBuffer, sizeof (recordBuffer));
    text.add (faultRecordHeaderWord).add (" 1\nkind=signal\ncode=").addDecimal (signal).addChar ('\n');

    int frames = 0;

    if (pc != 0)
    {
        addFrame (text, pc);
        ++frames;
    }

    signalsafe::writeAll (recordFd, text.data(), text.size());
    text = signalsafe::FixedText (recordBuffer, sizeof (recordBuffer));

    // The word at the stack pointer: the return address when the fault hit before the
    // faulting function set up its frame.
    if (sp != 0)
    {
        std::uint64_t word = 0;

        if (probe (sp, &word, sizeof (word)))
        {
            addFrame (text, word);
            ++frames;
        }
    }

    // The frame-pointer chain: each record holds the caller's frame pointer and the
    // return address. It must climb the stack in steps of at most 1 MiB.
    for (std::uint64_t previous = sp; frames < maxRecordFrames && fp != 0 && fp >= previous && fp % 8 == 0
                                      && fp - previous <= 0x100000;)
    {
        std::uint64_t record[2];

        if (! probe (fp, record, sizeof (record)) || record[1] == 0)
            break;

        addFrame (text, record[1]);
        ++frames;

        if (record[0] <= fp)
            break;

        previous = fp;
        fp = record[0];
    }

    if (text.size() > 0)
        signalsafe::writeAll (recordFd, text.data(), text.size());
}

void handler (int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto pid = ::getpid();

    // An abort sent by another process is not a crash of ours.
    bool shouldWrite = pid == installedPid && recordFd >= 0;

    if (signal == SIGABRT && info != nullptr && info->si_pid != 0 && info->si_pid != installedPid)
        shouldWrite = false;

    if (shouldWrite && handling.exchange (1) == 0)
        writeRecord (signal, context);

    chainToPreviousAction (signal, info, context);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signal, &defaultAction, nullptr);
    ::raise (signal);
    errno = savedErrno;
}

//==============================================================================
// Finding a plug-in's images.

juce::String withoutTrailingSlashes (juce::String path)
{
    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    return path;
}

bool isInsideBundle (const juce::String& imagePath, const juce::String& bundlePath)
{
    const auto image = withoutTrailingSlashes (imagePath);
    const auto bundle = withoutTrailingSlashes (bundlePath);

    if (image.isEmpty() || bundle.isEmpty())
        return false;

    return image == bundle || (image.startsWith (bundle) && image[bundle.length()] == '/');
}

/** The innermost folder above `imagePath` whose name ends in ".lv2", or empty. Images
    without an absolute path (the kernel's vDSO) are in no bundle. */
juce::String lv2BundleOf (const juce::String& imagePath)
{
    if (! imagePath.startsWithChar ('/'))
        return {};

    for (auto folder = juce::File (imagePath).getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName().endsWithIgnoreCase (".lv2"))
            return folder.getFullPathName();

    return {};
}

/** Caller holds liveLock. Each bundle's manifest is read once per run. */
bool manifestNames (const juce::String& bundle, const juce::String& uri)
{
    auto& cache = manifestIris();
    auto found = cache.find (bundle);

    if (found == cache.end())
    {
        const auto text = pluginevidence::readText (juce::File (bundle).getChildFile ("manifest.ttl"), pluginevidence::maxMarkerBytes);
        found = cache.emplace (bundle, text.has_value() ? irisNamedInManifest (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())))
                                                        : juce::StringArray()).first;
    }

    return found->second.contains (uri);
}

/** Caller holds liveLock. The binary the bundle's data names for the URI (links resolved), or
    empty when it names none. Each bundle is read once per run. */
juce::String binaryNamedFor (const juce::String& bundle, const juce::String& uri)
{
    auto& cache = bundleBinaries();
    auto found = cache.find (bundle);

    if (found == cache.end())
        found = cache.emplace (bundle, lv2PluginBinaries (bundle)).first;

    const auto binary = found->second.find (uri);
    return binary != found->second.end() ? binary->second : juce::String();
}

bool isSameFile (const juce::String& imagePath, const juce::String& resolvedBinary)
{
    return imagePath == resolvedBinary || resolvedPath (imagePath) == resolvedBinary;
}

/** Whether an image belongs to the LV2 plug-in of that URI: the binary its bundle names for
    it, or, when the bundle names none, every image of a bundle whose manifest lists it.
    Plug-ins sharing one binary cannot be told apart and are blamed together. */
bool belongsToLv2Plugin (const juce::String& imagePath, const juce::String& uri)
{
    const auto bundle = lv2BundleOf (imagePath);

    if (bundle.isEmpty() || ! manifestNames (bundle, uri))
        return false;

    const auto binary = binaryNamedFor (bundle, uri);
    return binary.isEmpty() || isSameFile (imagePath, binary);
}

std::vector<AddressRange> rangesOfPluginLocked (const juce::String& identifier, const std::vector<LoadedModule>& modules)
{
    std::vector<AddressRange> ranges;

    // There are no Audio Units here; their identifiers name no image.
    if (identifier.startsWithIgnoreCase ("AudioUnit:"))
        return ranges;

    const bool isPath = identifier.startsWithChar ('/');

    for (const auto& module : modules)
    {
        if (module.isMain)
            continue;

        const bool belongs = isPath ? isInsideBundle (module.path, identifier) : belongsToLv2Plugin (module.path, identifier);

        if (belongs)
            ranges.insert (ranges.end(), module.ranges.begin(), module.ranges.end());
    }

    return ranges;
}

int collectModule (dl_phdr_info* info, size_t, void* data)
{
    auto& modules = *static_cast<std::vector<LoadedModule>*> (data);
    LoadedModule module;
    module.path = juce::String::fromUTF8 (info->dlpi_name != nullptr ? info->dlpi_name : "");

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];

        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && header.p_memsz > 0)
        {
            const auto start = static_cast<std::uint64_t> (info->dlpi_addr + header.p_vaddr);
            module.ranges.push_back ({ start, start + header.p_memsz, {} });
        }
    }

    if (! module.ranges.empty())
        modules.push_back (std::move (module));

    return 0;
}
} // namespace

//==============================================================================
std::vector<LoadedModule> loadedModules()
{
    std::vector<LoadedModule> modules;
    ::dl_iterate_phdr (collectModule, &modules);

    const auto self = reinterpret_cast<std::uint64_t> (&loadedModules);

    for (auto& module : modules)
    {
        module.isMain = std::any_of (module.ranges.begin(), module.ranges.end(), [self] (const auto& r) { return r.contains (self); });

        if (module.isMain && module.path.isEmpty())
            module.path = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();

        for (auto& range : module.ranges)
            range.path = module.path;
    }

    return modules;
}

juce::StringArray irisNamedInManifest (const juce::String& turtle)
{
    // A small Turtle tokenizer: IRIs in angle brackets, words, and strings and comments
    // skipped. Enough to see which plug-in URIs a manifest declares.
    juce::StringArray iris, words;
    std::vector<std::pair<bool, juce::String>> tokens;   // (is IRI, text)

    for (auto p = turtle.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;

        if (c == '#')
        {
            while (! p.isEmpty() && *p != '\n')
                ++p;
        }
        else if (c == '"' || c == '\'')
        {
            for (++p; ! p.isEmpty() && *p != c; ++p)
                if (*p == '\\' && ! (p + 1).isEmpty())
                    ++p;

            if (! p.isEmpty())
                ++p;
        }
        else if (c == '<')
        {
            auto end = p;

            while (! end.isEmpty() && *end != '>')
                ++end;

            tokens.emplace_back (true, juce::String (p + 1, end));
            p = end.isEmpty() ? end : end + 1;
        }
        else if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '@' || c == '_' || c == ':' || c == '-')
        {
            auto end = p;

            while (! end.isEmpty() && (juce::CharacterFunctions::isLetterOrDigit (*end) || juce::String ("@_:-.%").containsChar (*end)))
                ++end;

            tokens.emplace_back (false, juce::String (p, end).trimCharactersAtEnd ("."));
            p = end;
        }
        else
        {
            ++p;
        }
    }

    std::map<juce::String, juce::String> prefixes;

    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const auto& [isIri, text] = tokens[i];

        if (! isIri && (text == "@prefix" || text.equalsIgnoreCase ("PREFIX")) && i + 2 < tokens.size()
            && ! tokens[i + 1].first && tokens[i + 1].second.endsWithChar (':') && tokens[i + 2].first)
        {
            prefixes[tokens[i + 1].second.dropLastCharacters (1)] = tokens[i + 2].second;
            i += 2;
        }
        else if (isIri)
        {
            iris.addIfNotAlreadyThere (text);
        }
        else if (text.containsChar (':') && ! text.startsWithChar ('@'))
        {
            const auto prefix = text.upToFirstOccurrenceOf (":", false, false);

            if (const auto known = prefixes.find (prefix); known != prefixes.end())
                iris.addIfNotAlreadyThere (known->second + text.fromFirstOccurrenceOf (":", false, false));
        }
    }

    return iris;
}

std::vector<AddressRange> rangesOfPlugin (const juce::String& identifier, const std::vector<LoadedModule>& modules)
{
    const std::scoped_lock lock (liveLock());
    return rangesOfPluginLocked (identifier, modules);
}

void install (const juce::File& folder)
{
    if (installedFlag)
        return;

    const std::scoped_lock lock (liveLock());
    folder.createDirectory();
    liveDirectory() = folder;
    liveMap() = {};

    for (const auto& module : loadedModules())
        if (module.isMain)
            liveMap().app.insert (liveMap().app.end(), module.ranges.begin(), module.ranges.end());

    const auto recordPath = folder.getChildFile (faultRecordFileName).getFullPathName();
    recordFd = ::open (recordPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (recordFd < 0)
        return;

    if (::pipe2 (probePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        probePipe[0] = probePipe[1] = -1;

    installedPid = ::getpid();
    writeLiveMap();

    for (int i = 0; i < numHandledSignals; ++i)
    {
        struct sigaction action {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);
        ::sigaction (handledSignals[i], &action, &previousActions[i]);
    }

    handling = 0;
    installedFlag = true;
}

bool isInstalled()
{
    return installedFlag;
}

void noteExternalPluginLoaded (const juce::String& identifier, const juce::String& key, const juce::String& name)
{
    if (! installedFlag || identifier.isEmpty())
        return;

    const auto modules = loadedModules();
    const std::scoped_lock lock (liveLock());
    auto ranges = rangesOfPluginLocked (identifier, modules);

    if (ranges.empty())
        return;

    PluginModules noted { identifier, key, name, measurementguard::formatFromIdentifier (identifier), std::move (ranges) };
    bool replaced = false;

    for (auto& plugin : liveMap().plugins)
    {
        if (plugin.identifier == identifier && plugin.key == key)
        {
            plugin = noted;
            replaced = true;
        }
    }

    if (! replaced)
        liveMap().plugins.push_back (std::move (noted));

    writeLiveMap();
}

void noteExternalPluginLoaded (const juce::PluginDescription& description)
{
    noteExternalPluginLoaded (description.fileOrIdentifier, description.createIdentifierString(), description.name);
}
} // namespace quillmoor::pluginfault
