/*
 * Turns user actions and page queries into calls of JavaScript helpers and converts the answers to
 * C++ values. The public methods pack their arguments and hand them to run, which builds the
 * script, installs the helpers when the page reports none, and uses evaluate to reach the right
 * page. Actions pass the answer through isTrue, while the other queries bring their own conversion
 * and fallback. Whether the helpers are present is asked of the page in each call, not remembered
 * here, so a page reload between two calls needs no handling by the caller.
 */
#include "app/tests/PageUser.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

namespace quillmoor::testing
{
namespace
{
// Goes into the script inside plain double quotes and comes back as its result, so it must hold no
// quote or backslash and must differ from every real answer a helper can give.
constexpr const char* notInstalled = "helpers not installed";

// Writes the arguments as JSON, which also escapes quotes in names. A void argument becomes
// undefined and keeps its place, so "button", "Save" and void give "button","Save",undefined.
juce::String argumentList (const juce::Array<juce::var>& arguments)
{
    juce::StringArray texts;
    for (const auto& argument : arguments)
        texts.add (argument.isVoid() ? juce::String ("undefined") : json::toString (argument, json::Layout::compact));
    return texts.joinIntoString (",");
}

// Accepts a real boolean only: the void left by a failed script, a number or a text counts as
// false.
bool isTrue (const juce::var& value)
{
    return value.isBool() && static_cast<bool> (value);
}
} // namespace

juce::var pagePoint (juce::Point<double> at)
{
    return json::object ({ { "x", at.x }, { "y", at.y } });
}

std::optional<juce::var> PageUser::evaluate (const juce::String& script)
{
    // The one-argument constructor leaves source empty, which selects the harness's plain
    // evaluate.
    return source.isEmpty() ? app.evaluate (script) : app.evaluateInWindow (source, script);
}

juce::var PageUser::run (const juce::String& function, const juce::Array<juce::var>& arguments)
{
    // The test for the helpers and the call travel in one script, so the usual case costs one
    // evaluation. The function name is inserted unquoted and must be a member of the helper
    // object.
    const auto call = "window.__qmUser ? window.__qmUser." + function + "(" + argumentList (arguments) + ") : \"" + notInstalled + "\"";
    auto answer = evaluate (call);

    // Only this answer leads to a second call, because it proves that no helper ran. A script that
    // failed is not repeated, so an action cannot be done twice.
    if (answer.has_value() && *answer == juce::var (notInstalled))
    {
        // Read once per process, at the first page found without helpers.
        static const auto helpers = sourceFolder().getChildFile ("app/tests/support/page-user.js").loadFileAsString();
        evaluate (helpers);
        answer = evaluate (call);
    }
    return answer.value_or (juce::var());
}

bool PageUser::click (const juce::String& role, const juce::String& name, const juce::var& modifiers)
{
    return isTrue (run ("click", { role, name, modifiers }));
}

bool PageUser::drag (const juce::String& role, const juce::String& name, juce::Point<double> from, juce::Point<double> to, int steps,
                     const juce::var& modifiers)
{
    return isTrue (run ("drag", { role, name, pagePoint (from), pagePoint (to), steps, modifiers }));
}

bool PageUser::doubleClick (const juce::String& role, const juce::String& name, juce::Point<double> at, const juce::var& modifiers)
{
    return isTrue (run ("doubleClick", { role, name, pagePoint (at), modifiers }));
}

bool PageUser::contextClick (const juce::String& role, const juce::String& name, std::optional<juce::Point<double>> at)
{
    // A missing point is sent as undefined, since 0, 0 would be a real position.
    return isTrue (run ("contextClick", { role, name, at.has_value() ? pagePoint (*at) : juce::var() }));
}

bool PageUser::hover (const juce::String& role, const juce::String& name, juce::Point<double> at)
{
    return isTrue (run ("hover", { role, name, pagePoint (at) }));
}

bool PageUser::key (const juce::String& keyName, const juce::var& modifiers, const juce::String& role, const juce::String& name)
{
    // Role and name are each sent as undefined when empty, so the helper can tell "none named"
    // from a given text.
    return isTrue (run ("key", { keyName, modifiers, role.isEmpty() ? juce::var() : juce::var (role), name.isEmpty() ? juce::var() : juce::var (name) }));
}

bool PageUser::grab (const juce::String& role, const juce::String& name)
{
    return isTrue (run ("grab", { role, name }));
}

bool PageUser::moveHeld (const juce::String& role, const juce::String& name, double value)
{
    return isTrue (run ("moveHeld", { role, name, value }));
}

bool PageUser::letGo (const juce::String& role, const juce::String& name)
{
    return isTrue (run ("letGo", { role, name }));
}

bool PageUser::slide (const juce::String& role, const juce::String& name, double value)
{
    return isTrue (run ("slide", { role, name, value }));
}

bool PageUser::type (const juce::String& role, const juce::String& name, const juce::String& text)
{
    return isTrue (run ("type", { role, name, text }));
}

bool PageUser::choose (const juce::String& role, const juce::String& name, const juce::String& optionText)
{
    return isTrue (run ("choose", { role, name, optionText }));
}

bool PageUser::pick (const juce::String& role, const juce::String& name, const juce::String& value)
{
    return isTrue (run ("pick", { role, name, value }));
}

bool PageUser::exists (const juce::String& role, const juce::String& name)
{
    return isTrue (run ("exists", { role, name }));
}

int PageUser::count (const juce::String& role, const juce::String& name)
{
    // A void answer converts to 0, so a failed script looks the same as no match.
    return static_cast<int> (run ("count", { role, name }));
}

std::optional<juce::Rectangle<double>> PageUser::box (const juce::String& role, const juce::String& name)
{
    const auto b = run ("box", { role, name });
    // Without this check a missing control would become a rectangle of zeros.
    if (! b.isObject())
        return std::nullopt;
    return juce::Rectangle<double> (b["x"], b["y"], b["w"], b["h"]);
}

juce::String PageUser::text (const juce::String& role, const juce::String& name)
{
    const auto value = run ("text", { role, name });
    return value.isString() ? value.toString() : juce::String();
}

juce::String PageUser::allText (const juce::String& role, const juce::String& name)
{
    const auto value = run ("allText", { role, name });
    return value.isString() ? value.toString() : juce::String();
}

juce::String PageUser::attribute (const juce::String& role, const juce::String& name, const juce::String& attributeName)
{
    const auto value = run ("attribute", { role, name, attributeName });
    return value.isString() ? value.toString() : juce::String();
}

bool PageUser::checked (const juce::String& role, const juce::String& name)
{
    return run ("checked", { role, name }) == juce::var (true);
}

juce::String PageUser::names (const juce::String& role)
{
    return json::toString (run ("names", { role }), json::Layout::compact);
}

bool PageUser::waitFor (const juce::String& role, const juce::String& name, int timeoutMs)
{
    // The captured references stay valid because the wait ends before this method returns. Each
    // check is a full exists call, so helpers lost to a reload during the wait are installed
    // again.
    return waitUntil ([&] { return exists (role, name); }, timeoutMs);
}

bool PageUser::waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    return runMessageLoopUntil (done, timeoutMs);
}
} // namespace quillmoor::testing
