#pragma once

namespace quillmoor::heap
{
/** Hands the pages of freed memory in every allocator heap back to the system: after a
    session was opened, what its parse, its checks and the old Edit left behind. Message
    thread, never the audio thread: it walks every heap. */
void returnFreedMemory() noexcept;
} // namespace quillmoor::heap
