#include "app/tests/AppHarness.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::testing
{
namespace
{
constexpr const char* harnessMark = "[harness] ";

/** Polls until `done` holds or `timeoutMs` passes. A look costs no more than reading what
    is new in the program's output, so it is taken often: an answer is seen about when it
    comes. */
template <typename Predicate>
bool pollUntil (int timeoutMs, Predicate done)
{
    for (const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
         juce::Time::getMillisecondCounter() < deadline;)
    {
        if (done())
            return true;
        juce::Thread::sleep (2);
    }
    return done();
}
} // namespace

std::vector<pid_t> descendantProcessesNamed (pid_t program, const juce::String& shortName)
{
    auto statField = [] (int process, int index)
    {
        const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        return fields.size() > index ? fields[index].getLargeIntValue() : 0;
    };
    auto parentOf = [&] (int process) { return static_cast<int> (statField (process, 1)); };

    std::vector<std::pair<juce::int64, pid_t>> found;   // (start time, pid)

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto process = entry.getFileName().getIntValue();

        if (process <= 0 || ! entry.getChildFile ("comm").loadFileAsString().startsWith (shortName))
            continue;

        for (auto ancestor = parentOf (process); ancestor > 1; ancestor = parentOf (ancestor))
            if (ancestor == program)
            {
                found.emplace_back (statField (process, 19), (pid_t) process);
                break;
            }
    }

    std::sort (found.begin(), found.end());
    std::vector<pid_t> processes;
    for (const auto& f : found)
        processes.push_back (f.second);
    return processes;
}

std::vector<pid_t> webContentProcessesOf (pid_t program)
{
    return descendantProcessesNamed (program, "WebKitWebProces");
}

pid_t webContentProcessOf (pid_t program)
{
    const auto processes = webContentProcessesOf (program);
    return processes.empty() ? 0 : processes.front();
}

AppHarness::AppHarness() : AppHarness (Options {}) {}

AppHarness::AppHarness (Options options)
{
    folders = options.folders.value_or (makeTempFolder ("app"));
    control = folders.getChildFile ("control");
    control.deleteFile();
    const auto runtime = folders.getChildFile ("run");
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    ::mkfifo (control.getFullPathName().toRawUTF8(), 0600);

    juce::StringArray arguments { testProgram ("qm_app_harness").getFullPathName(), "--control", control.getFullPathName(),
                                  "--clock-rate", juce::String (options.clockRate) };
    if (options.page.has_value())
        arguments.addArray ({ "--page", options.page->getFullPathName() });
    arguments.addArray (options.arguments);

    std::vector<std::pair<juce::String, juce::String>> environment {
        { "XDG_DATA_HOME", folders.getChildFile ("data").getFullPathName() },
        { "XDG_CONFIG_HOME", folders.getChildFile ("config").getFullPathName() },
        { "XDG_STATE_HOME", folders.getChildFile ("state").getFullPathName() },
        { "XDG_CACHE_HOME", folders.getChildFile ("cache").getFullPathName() },
        { "XDG_RUNTIME_DIR", runtime.getFullPathName() },
    };
    // Only a session opened on JACK needs the suite's server: a test names the driver, or
    // gives the server in its own environment (applied after this, so it wins).
    if (! options.arguments.contains ("--driver"))
        environment.push_back (noJackServer());
    // The test's own values win over the harness's folders (a data folder shared by two runs).
    for (const auto& change : options.environment)
    {
        std::erase_if (environment, [&change] (const auto& entry) { return entry.first == change.first; });
        environment.push_back (change);
    }

    display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (options.display.has_value())
    {
        if (! startDisplay (*options.display, runtime))
            return;
        environment.push_back ({ "DISPLAY", display });
    }

    // The program ends with the test, also when the test is killed at its time limit.
    process = std::make_unique<ChildProcess> (ChildProcess::Options { arguments, std::move (environment), true, {}, true });
}

bool AppHarness::startDisplay (const Options::Display& wanted, const juce::File& runtime)
{
    juce::StringArray script { "bash", sourceFolder().getChildFile ("scripts/private-display.sh").getFullPathName(), "--size", wanted.size,
                               "--dpi", juce::String (wanted.dpi) };
    if (wanted.windowManager.isNotEmpty())
        script.addArray ({ "--window-manager", wanted.windowManager });

    displayServer = std::make_unique<ChildProcess> (ChildProcess::Options { script, { { "XDG_RUNTIME_DIR", runtime.getFullPathName() } } });
    const auto line = displayServer->readLine (hangLimitMs);
    if (! line.startsWith ("DISPLAY="))
    {
        displayServer->waitForExit (5000);
        displayError = "no private display: " + displayServer->errorOutput().trim();
        return false;
    }
    display = line.fromFirstOccurrenceOf ("DISPLAY=", false, false).trim();
    return true;
}

AppHarness::~AppHarness()
{
    if (controlDescriptor >= 0)
        ::close (controlDescriptor);

    // The program first, then its display (the script takes its server and manager along).
    process.reset();
    if (displayServer != nullptr && displayServer->started())
    {
        displayServer->sendSignal (SIGTERM);
        displayServer->waitForExit (10000);
    }
}

bool AppHarness::isDisplayAvailable()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

juce::String AppHarness::output() const
{
    // A program that never started says why: its display did not come up.
    if (process == nullptr)
        return displayError;
    readNewOutput();
    return juce::String::fromUTF8 (outputSoFar.data(), static_cast<int> (outputSoFar.size()));
}

void AppHarness::readNewOutput() const
{
    if (process == nullptr)
        return;

    outputSoFar += process->outputFrom (outputSoFar.size());

    // A line counts once its line break has come: a long one (a page table evaluated)
    // reaches the file in more than one write.
    const std::string_view mark { harnessMark };
    for (auto end = outputSoFar.find ('\n', wholeLinesEnd); end != std::string::npos; end = outputSoFar.find ('\n', wholeLinesEnd))
    {
        std::string_view line (outputSoFar.data() + wholeLinesEnd, end - wholeLinesEnd);
        wholeLinesEnd = end + 1;
        if (const auto at = line.find (mark); at != std::string_view::npos)
        {
            line.remove_prefix (at + mark.size());
            if (! line.empty() && line.back() == '\r')
                line.remove_suffix (1);
            harnessLineList.push_back (juce::String::fromUTF8 (line.data(), static_cast<int> (line.size())));
        }
    }
}

const std::vector<juce::String>& AppHarness::harnessLines() const
{
    readNewOutput();
    return harnessLineList;
}

bool AppHarness::waitForOutput (const juce::String& text, int timeoutMs)
{
    if (! started())
        return false;

    // Each look searches only where the text could begin in what is new. A program that has
    // ended writes nothing more: once what it wrote last is read, the wait is over.
    const auto wanted = text.toStdString();
    size_t from = 0;
    bool found = false;
    pollUntil (timeoutMs, [&]
    {
        const bool ended = process->waitForExit (0);
        readNewOutput();
        found = outputSoFar.find (wanted, from) != std::string::npos;
        from = outputSoFar.size() >= wanted.size() ? outputSoFar.size() - wanted.size() + 1 : 0;
        return found || ended;
    });
    return found;
}

bool AppHarness::waitForFrontendReady (int timeoutMs)
{
    return waitForOutput ("[Quillmoor][lifecycle] frontend reported ready", timeoutMs);
}

bool AppHarness::send (const juce::String& line, int timeoutMs)
{
    if (! started())
        return false;

    // The harness opens its end once its main window exists; until then there is no reader.
    if (controlDescriptor < 0)
        pollUntil (timeoutMs, [&]
        {
            controlDescriptor = ::open (control.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return controlDescriptor >= 0;
        });

    if (controlDescriptor < 0)
        return false;

    const auto text = (line + "\n").toStdString();
    for (size_t written = 0; written < text.size();)
    {
        const auto n = ::write (controlDescriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno != EAGAIN)
            return false;
        if (n > 0)
            written += static_cast<size_t> (n);
        else
            juce::Thread::sleep (5);
    }
    return true;
}

bool AppHarness::blockMessageThread (int ms)
{
    const auto blockedLine = "[harness] message thread blocked";
    const auto blocksSoFar = [&]
    {
        const auto text = output();
        int count = 0;
        for (auto at = text.indexOf (blockedLine); at >= 0; at = text.indexOf (at + 1, blockedLine))
            ++count;
        return count;
    };
    const auto before = blocksSoFar();
    return send ("block-message-thread " + juce::String (ms), hangLimitMs) && pollUntil (hangLimitMs, [&] { return blocksSoFar() > before; });
}

std::optional<juce::String> AppHarness::waitForLine (const juce::String& prefix, int timeoutMs, size_t firstLine)
{
    juce::String found;
    auto next = firstLine;   // the lines before it have been looked at
    const bool seen = pollUntil (timeoutMs, [&]
    {
        for (const auto& lines = harnessLines(); next < lines.size(); ++next)
            if (lines[next].startsWith (prefix))
            {
                found = lines[next].substring (prefix.length());
                return true;
            }
        return false;
    });

    return seen ? std::optional<juce::String> (found) : std::nullopt;
}

std::optional<juce::var> AppHarness::evaluateInWindow (const juce::String& source, const juce::String& script, int timeoutMs)
{
    return evaluateCommand ("eval-in", source + " " + script, timeoutMs);
}

std::optional<juce::var> AppHarness::evaluate (const juce::String& script, int timeoutMs)
{
    return evaluateCommand ("eval", script, timeoutMs);
}

std::optional<juce::var> AppHarness::evaluateCommand (const juce::String& command, const juce::String& script, int timeoutMs)
{
    const auto id = juce::String (++nextId);
    // The answer comes after the command, so only the lines from here on are looked at.
    auto next = harnessLines().size();
    // One line: the script's own line breaks would end the command.
    if (! send (command + " " + id + " " + script.replace ("\r", " ").replace ("\n", " "), timeoutMs))
        return std::nullopt;

    // A script that throws is answered with "eval-error": it fails the call at once (its
    // message stays in the output) rather than after the whole hang limit.
    const juce::String answer { "eval " + id + " " }, failure { "eval-error " + id + " " };
    std::optional<juce::String> value;
    bool failed = false;
    pollUntil (timeoutMs, [&]
    {
        for (const auto& lines = harnessLines(); next < lines.size(); ++next)
        {
            const auto& line = lines[next];
            if (line.startsWith (answer))
                value = line.substring (answer.length());
            if (line.startsWith (failure))
                failed = true, evaluationError = line.substring (failure.length());
            if (value.has_value() || failed)
                return true;
        }
        return false;
    });

    if (! value.has_value())
        return std::nullopt;

    return json::parse (*value).value;
}

std::optional<juce::String> AppHarness::command (const juce::String& word, const juce::String& argument, const juce::String& answer,
                                                 int timeoutMs)
{
    const auto id = juce::String (++nextId);
    const auto firstLine = harnessLines().size();   // the answer comes after the command
    if (! send (word + " " + id + " " + argument, timeoutMs))
        return std::nullopt;

    return waitForLine (answer + " " + id + " ", timeoutMs, firstLine);
}

namespace
{
juce::String tabSeparated (const juce::Array<juce::File>& files)
{
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add (file.getFullPathName());
    return paths.joinIntoString ("\t");
}
} // namespace

bool AppHarness::answerFileDialog (const juce::Array<juce::File>& chosen)
{
    return command ("dialog", tabSeparated (chosen), "dialog-queued", hangLimitMs).has_value();
}

bool AppHarness::dragFiles (const juce::String& phase, const juce::Array<juce::File>& files, int x, int y)
{
    return command ("drop", phase + " " + juce::String (x) + " " + juce::String (y) + " " + tabSeparated (files), "dropped", hangLimitMs).has_value();
}

bool AppHarness::addGateInstrument (const juce::String& trackId)
{
    return command ("gate", trackId, "gated", 20000).value_or ("") == "ok";
}

juce::String AppHarness::renderEdit (const juce::File& destination, double seconds)
{
    return command ("render", juce::String (seconds) + " " + destination.getFullPathName(), "rendered", hangLimitMs)
        .value_or ("no answer from the harness");
}

juce::String AppHarness::insertTestPlugin (const juce::String& trackName, const juce::String& type)
{
    return command ("plugin", type + " " + trackName, "plugin-inserted", 30000).value_or ("no answer from the harness");
}

juce::String AppHarness::callLater (const juce::String& method, const juce::var& params)
{
    const auto id = juce::String (++nextId);
    const auto request = json::toString (json::object ({ { "id", "harness-" + id }, { "method", method }, { "params", params } }),
                                         json::Layout::compact);
    return send ("call " + id + " " + request, 10000) ? id : juce::String();
}

std::optional<juce::var> AppHarness::replyTo (const juce::String& callId, int timeoutMs)
{
    if (callId.isEmpty())
        return std::nullopt;

    const auto reply = waitForLine ("reply " + callId + " ", timeoutMs);
    if (! reply.has_value())
        return std::nullopt;

    return json::parse (*reply).value;
}

std::optional<juce::var> AppHarness::call (const juce::String& method, const juce::var& params, int timeoutMs)
{
    const auto firstLine = harnessLines().size();   // the reply comes after the request
    const auto callId = callLater (method, params);
    if (callId.isEmpty())
        return std::nullopt;

    const auto reply = waitForLine ("reply " + callId + " ", timeoutMs, firstLine);
    if (! reply.has_value())
        return std::nullopt;

    return json::parse (*reply).value;
}

juce::var AppHarness::callForValue (const juce::String& method, const juce::var& params, int timeoutMs)
{
    // The native side keeps only the newest snapshots; while the page stores many (a large
    // session restoring pushes the region list once per region), a reply's snapshot can be
    // replaced before the harness reads it. A read is then simply asked again; an edit is not.
    const auto isRead = method.fromFirstOccurrenceOf (".", false, false).startsWith ("get");
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto reply = call (method, params, timeoutMs);
        if (! reply.has_value())
            return {};

        const auto result = (*reply)["result"];
        const auto path = result["resourcePath"].toString();
        if (path.isEmpty())
            return result;

        const auto text = command ("snapshot", path, "snapshot", timeoutMs);
        if (! text.has_value())
            return {};

        auto value = json::parse (*text).value;
        const auto vanished = value.isVoid() || value.isUndefined();
        if (! vanished || ! isRead || juce::Time::getMillisecondCounterHiRes() > deadline)
            return value;
    }
}

juce::Array<juce::var> AppHarness::pushesOf (const juce::String& event) const
{
    juce::Array<juce::var> pushes;
    const auto prefix = "push " + event + " ";
    for (const auto& line : harnessLines())
        if (line.startsWith (prefix))
            pushes.add (json::parse (line.substring (prefix.length())).value);
    return pushes;
}

juce::StringArray AppHarness::pushTexts (const juce::String& event)
{
    juce::StringArray texts;
    for (const auto& data : pushesOf (event))
        texts.add (json::toString (readPushData (data), json::Layout::compact));
    return texts;
}

juce::var AppHarness::readPushData (const juce::var& data, int timeoutMs)
{
    const auto path = data["resourcePath"].toString();
    if (path.isEmpty())
        return data;
    const auto text = command ("snapshot", path, "snapshot", timeoutMs);
    return text.has_value() ? json::parse (*text).value : juce::var();
}

std::optional<juce::var> AppHarness::waitForPush (const juce::String& event, int alreadySeen, int timeoutMs)
{
    juce::Array<juce::var> pushes;
    if (! pollUntil (timeoutMs, [&] { pushes = pushesOf (event); return pushes.size() > alreadySeen; }))
        return std::nullopt;

    return pushes.getLast();
}

std::optional<int> AppHarness::quit (int timeoutMs)
{
    if (! started())
        return std::nullopt;

    process->sendSignal (SIGTERM);
    if (! process->waitForExit (timeoutMs))
    {
        process->kill();
        return std::nullopt;
    }
    return process->exitCode();
}
} // namespace quillmoor::testing
