// The arena's blocks: small ones sliced in turn, large ones one slice each, kept or given back.
#include "parse_arena.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace summaries {

namespace {

constexpr std::size_t alignment = alignof(std::max_align_t);
constexpr std::size_t rounded_up(std::size_t size)
{
    return (size + alignment - 1) & ~(alignment - 1);
}

// A block's header, its links in a chain, leaves the rest aligned for any type.
constexpr std::size_t header_bytes = rounded_up(3 * sizeof(void*));

// A region aligned to its size, which the system is asked to back with one huge page, so that
// writing it all costs one fault instead of one for each 4 KiB. The request is only advice: where
// the system has no huge pages to give, the region is an ordinary one. Null if mmap refuses.
std::byte* map_huge_region(std::size_t bytes) noexcept
{
    void* mapped =
        mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<std::byte*>(mapped);
    std::byte* aligned = start + (bytes - reinterpret_cast<std::uintptr_t>(start) % bytes) % bytes;
    if (aligned != start)
        munmap(start, static_cast<std::size_t>(aligned - start));
    munmap(aligned + bytes, static_cast<std::size_t>(start + 2 * bytes - (aligned + bytes)));
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
}

}  // namespace

parse_arena::~parse_arena()
{
    free_chain(small_blocks);
    free_chain(large_blocks);
    free_chain(spare_blocks);
    free_chain(spare_large);
    if (warm_region != nullptr) {
        // Memory given back to the system must not stay poisoned for whatever is mapped there next.
        ASAN_UNPOISON_MEMORY_REGION(warm_region, warm_region_bytes);
        munmap(warm_region, warm_region_bytes);
    }
}

// Frees every block of the chain but those cut from the warm region.
void parse_arena::free_chain(block_header*& newest) noexcept
{
    while (newest != nullptr) {
        block_header* previous = newest->previous;
        if (!is_warm(newest))
            std::free(newest);
        newest = previous;
    }
}

bool parse_arena::is_warm(const block_header* block) const noexcept
{
    const auto* at = reinterpret_cast<const std::byte*>(block);
    return warm_region != nullptr && at >= warm_region && at < warm_region + warm_region_bytes;
}

// The next block of the warm region, mapped at the first call; null once it has none left.
parse_arena::block_header* parse_arena::warm_block() noexcept
{
    if (!warm_region_tried) {
        warm_region_tried = true;
        warm_region = map_huge_region(warm_region_bytes);
    }
    constexpr std::size_t block_bytes = header_bytes + small_block_bytes;
    if (warm_region == nullptr || (warm_blocks_cut + 1) * block_bytes > warm_region_bytes)
        return nullptr;
    std::byte* block = warm_region + warm_blocks_cut * block_bytes;
    ++warm_blocks_cut;
    return reinterpret_cast<block_header*>(block);
}

void* parse_arena::take(std::size_t size) noexcept
{
    if (size > max_bytes)
        return nullptr;
    size = rounded_up(size);
    if (is_large(size))
        return new_large_block(size);
    if (size > free_bytes) {
        free_slice = new_small_block();
        if (free_slice == nullptr)
            return nullptr;
        free_bytes = small_block_bytes;
    }
    void* slice = free_slice;
    free_slice += size;
    free_bytes -= size;
    return slice;
}

std::byte* parse_arena::new_small_block() noexcept
{
    if (small_block_bytes > max_bytes - held)
        return nullptr;
    block_header* block = spare_blocks;
    if (block != nullptr) {
        spare_blocks = block->previous;
        --spare_count;
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                    small_block_bytes);
    } else {
        block = warm_block();
        if (block == nullptr)
            block = static_cast<block_header*>(std::malloc(header_bytes + small_block_bytes));
        if (block == nullptr) {
            system_refused_ = true;
            return nullptr;
        }
    }
    held += small_block_bytes;
    block->previous = small_blocks;
    small_blocks = block;
    return reinterpret_cast<std::byte*>(block) + header_bytes;
}

std::byte* parse_arena::new_large_block(std::size_t usable_bytes) noexcept
{
    if (usable_bytes > max_bytes - held)
        return nullptr;
    block_header* block = kept_large_block(usable_bytes);
    if (block == nullptr) {
        block = static_cast<block_header*>(std::malloc(header_bytes + usable_bytes));
        if (block == nullptr) {
            system_refused_ = true;
            return nullptr;
        }
        block->usable_bytes = usable_bytes;
    }
    held += block->usable_bytes;
    link_large(block);
    return reinterpret_cast<std::byte*>(block) + header_bytes;
}

// A kept block of exactly `usable_bytes`, taken out of the spares; null if none. lexbor asks for
// the same sizes page after page, and a block of the very size asked for leaves what the parse
// holds, and so where its limit stops it, as a fresh one would.
parse_arena::block_header* parse_arena::kept_large_block(std::size_t usable_bytes) noexcept
{
    for (block_header** link = &spare_large; *link != nullptr; link = &(*link)->previous) {
        block_header* block = *link;
        if (block->usable_bytes != usable_bytes)
            continue;
        *link = block->previous;
        spare_large_bytes -= usable_bytes;
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                    usable_bytes);
        return block;
    }
    return nullptr;
}

void parse_arena::link_large(block_header* block) noexcept
{
    block->previous = large_blocks;
    block->next = nullptr;
    if (large_blocks != nullptr)
        large_blocks->next = block;
    large_blocks = block;
}

void parse_arena::unlink_large(block_header* block) noexcept
{
    if (block->next != nullptr)
        block->next->previous = block->previous;
    else
        large_blocks = block->previous;
    if (block->previous != nullptr)
        block->previous->next = block->next;
}

void* parse_arena::resize_large(void* slice, std::size_t size) noexcept
{
    auto* block = reinterpret_cast<block_header*>(static_cast<std::byte*>(slice) - header_bytes);
    size = rounded_up(size);
    if (size > block->usable_bytes && size - block->usable_bytes > max_bytes - held)
        return nullptr;
    unlink_large(block);
    auto* moved = static_cast<block_header*>(std::realloc(block, header_bytes + size));
    if (moved == nullptr) {
        link_large(block);
        system_refused_ = true;
        return nullptr;
    }
    held = held - moved->usable_bytes + size;
    moved->usable_bytes = size;
    link_large(moved);
    return reinterpret_cast<std::byte*>(moved) + header_bytes;
}

void parse_arena::give_back_large(void* slice) noexcept
{
    auto* block = reinterpret_cast<block_header*>(static_cast<std::byte*>(slice) - header_bytes);
    unlink_large(block);
    held -= block->usable_bytes;
    std::free(block);
}

// The large blocks in use become spares, as many as fit in what may be kept beside the small
// ones; the rest go back to the system.
void parse_arena::keep_large_blocks() noexcept
{
    while (large_blocks != nullptr) {
        block_header* block = large_blocks;
        large_blocks = block->previous;
        if (kept_bytes() + block->usable_bytes > kept_bytes_limit) {
            std::free(block);
            continue;
        }
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                  block->usable_bytes);
        block->previous = spare_large;
        spare_large = block;
        spare_large_bytes += block->usable_bytes;
    }
}

void parse_arena::reset(std::size_t new_max_bytes) noexcept
{
    // The warm region's blocks first, all of them (they hold less than what may be kept), then
    // others while there is room.
    block_header* in_use = std::exchange(small_blocks, nullptr);
    for (const bool warm : {true, false}) {
        block_header* left = nullptr;
        while (in_use != nullptr) {
            block_header* block = in_use;
            in_use = block->previous;
            if (is_warm(block) != warm ||
                (!warm && kept_bytes() + small_block_bytes > kept_bytes_limit)) {
                block->previous = left;
                left = block;
                continue;
            }
            // Under AddressSanitizer a tree read after its parse is gone fails at once.
            ASAN_POISON_MEMORY_REGION(reinterpret_cast<std::byte*>(block) + header_bytes,
                                      small_block_bytes);
            block->previous = spare_blocks;
            spare_blocks = block;
            ++spare_count;
        }
        in_use = left;
    }
    free_chain(in_use);
    keep_large_blocks();
    held = 0;
    free_slice = nullptr;
    free_bytes = 0;
    max_bytes = new_max_bytes;
    system_refused_ = false;
}

void parse_arena::lower_limit(std::size_t new_max_bytes) noexcept
{
    max_bytes = std::min(max_bytes, std::max(new_max_bytes, held));
}

}  // namespace summaries
