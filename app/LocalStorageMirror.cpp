/*
 * Applies the page's storage updates to the native copy in two passes: first the types of the
 * values are checked, then the entries are changed.
 */
#include "app/LocalStorageMirror.h"

namespace quillmoor
{
namespace
{
// An absent object passes, since either part of an update may be left out.
bool allValues (juce::DynamicObject* object, bool nullAllowed)
{
    if (object == nullptr)
        return true;

    for (const auto& property : object->getProperties())
        if (! property.value.isString() && ! (nullAllowed && property.value.isVoid()))
            return false;

    return true;
}
} // namespace

bool LocalStorageMirror::apply (const juce::var& params)
{
    auto* replace = params.getProperty ("replace", {}).getDynamicObject();
    auto* set = params.getProperty ("set", {}).getDynamicObject();

    if (replace == nullptr && set == nullptr)
        return false;

    // Both parts are checked before the first change; a bad value in "set" must not leave a
    // half-finished "replace" behind.
    if (! allValues (replace, false) || ! allValues (set, true))
        return false;

    if (replace != nullptr)
    {
        entries.clear();
        for (const auto& property : replace->getProperties())
            entries[property.name.toString()] = property.value.toString();
    }

    // Runs after the replacement, so for a key present in both parts the value or removal in "set"
    // wins.
    if (set != nullptr)
    {
        for (const auto& property : set->getProperties())
        {
            if (property.value.isVoid())
                entries.erase (property.name.toString());
            else
                entries[property.name.toString()] = property.value.toString();
        }
    }

    return true;
}
} // namespace quillmoor
