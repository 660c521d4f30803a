#pragma once

// The program's memory allocator. The build links mimalloc, which takes over malloc and free
// for the whole process: the program makes many small allocations (syntax trees, strings,
// maps) that it serves much faster than the C library does.

namespace kelvane::base {

// Lets the allocator back its memory with transparent huge pages, which saves most of the page
// faults of a large import, including the segment it took for the allocations before main.
// Call once, first thing in main.
void UseLargeAllocatorPages();

// Makes an allocation that the allocator cannot serve throw std::bad_alloc, as the standard
// allocator does, instead of aborting the process without a word. Call once, first thing in
// main.
void ThrowBadAllocWhenOutOfMemory();

}  // namespace kelvane::base
