// The only file that includes libsecret's (and GLib's) headers.
#include "services/auth/SignInSecrets.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmoor
{
namespace
{
// The schema is a function-local static, so the pointer handed to libsecret stays valid for every
// call. The entry with a null name ends the attribute list.
const SecretSchema* signInSchema()
{
    static const SecretSchema schema {
        "org.quillmoor.Pro.SignIn",
        SECRET_SCHEMA_NONE,
        {
            { "application", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "item", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

/** A cancellable that cancels itself after a time-out, unless the call ended first. */
class Deadline
{
public:
    explicit Deadline (int timeoutMs) : cancellable (g_cancellable_new())
    {
        // The thread starts in the body, once the mutex, the condition and the flag it uses exist.
        // With 10000 ms, a call that ends after 2 s sets `finished` and nothing is cancelled; one
        // still running after 10 s is cancelled.
        watcher = std::thread ([this, timeoutMs]
        {
            std::unique_lock lock (mutex);
            if (! wake.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return finished; }))
                g_cancellable_cancel (cancellable);
        });
    }

    ~Deadline()
    {
        {
            // The flag changes under the mutex, so the watcher cannot miss the wake-up between
            // testing it and going to sleep.
            const std::lock_guard lock (mutex);
            finished = true;
        }
        wake.notify_all();
        // The watcher may still be cancelling, so it has to end before the cancellable is
        // released.
        watcher.join();
        g_object_unref (cancellable);
    }

    GCancellable* get() const noexcept { return cancellable; }

private:
    GCancellable* cancellable;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher;
};

class SecretServiceSecrets final : public SignInSecrets
{
public:
    explicit SecretServiceSecrets (int timeout) : timeoutMs (timeout) {}

    Status store (const std::string& secret) override
    {
        const Deadline deadline (timeoutMs);
        GError* error = nullptr;
        // The attribute pairs end with a null pointer. All three calls use the same pairs, which
        // is why a store replaces the earlier item and a lookup finds it.
        const auto stored = secret_password_store_sync (signInSchema(), SECRET_COLLECTION_DEFAULT, "Quillmoor Pro sign-in", secret.c_str(),
                                                        deadline.get(), &error, "application", "quillmoor-pro", "item", "sign-in", nullptr);
        g_clear_error (&error);
        return stored ? Status::ok : Status::unavailable;
    }

    Lookup lookup() override
    {
        const Deadline deadline (timeoutMs);
        GError* error = nullptr;
        auto* found = secret_password_lookup_sync (signInSchema(), deadline.get(), &error, "application", "quillmoor-pro", "item", "sign-in", nullptr);

        Lookup result;
        // Null without an error means there is no such item, and the status keeps its default,
        // `missing`.
        if (error != nullptr)
            result.status = Status::unavailable;
        else if (found != nullptr)
            result = { Status::ok, found };

        g_clear_error (&error);
        // `result` holds its own copy in a std::string by now, so libsecret's buffer can go.
        if (found != nullptr)
            secret_password_free (found);
        return result;
    }

    Status clear() override
    {
        const Deadline deadline (timeoutMs);
        GError* error = nullptr;
        secret_password_clear_sync (signInSchema(), deadline.get(), &error, "application", "quillmoor-pro", "item", "sign-in", nullptr);
        // The call's return value tells whether anything was removed, so only the error separates
        // a failure from an item that was not there.
        const bool failed = error != nullptr;
        g_clear_error (&error);
        return failed ? Status::unavailable : Status::ok;
    }

private:
    const int timeoutMs;
};
} // namespace

std::unique_ptr<SignInSecrets> createSecretServiceSecrets (int timeoutMs)
{
    return std::make_unique<SecretServiceSecrets> (timeoutMs);
}
} // namespace quillmoor
