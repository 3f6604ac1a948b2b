#pragma once

#include <cstddef>

// The image file and the temporary file, as the host keeps them. Paths are
// given as the program merges them, with its separators (either of \ and
// /) and drive; each call returns false when the host refused it. Each host
// implements all of these, in its own folder.
//
// The image, through a run:
//   a. looked up: its directory is opened and held, and every later call
//      works in that directory, whatever becomes of its path; the entry
//      is found as typed, as the program spells it, or case-blind, and the
//      name the directory holds is kept for the delete and the rename;
//   b. opened for reading only, a regular file that the user may write;
//   c. locked against other runs on the same file, by whatever name, at 2.
//
// The temporary file, QUARTZUP.TMP beside the image, through a run:
//   1. made: create_temp_file creates it, or opens one that was there,
//      never through a symbolic link;
//   2. locked at once, never waited for: another run's lock, on the copy
//      or on the image, refuses this run; where the file system keeps no
//      locks, only a file this run created goes on;
//   3. checked: a regular file with one name, of the user's or the image
//      owner's, still the one the name gives, not the image itself, and
//      not a complete converted image (the only copy of one, left by a
//      run stopped between 6 and 7); then emptied and given the image's
//      owner, group and permission bits;
//   4. written, block by block, from dos_text.h;
//   5. flushed to the disk by finish_temp_file;
//   6. the image deleted, while its name still gives the entry opened at
//      a: from here on the run completes;
//   7. renamed to the image's name;
//   8. made durable: the locks let go and the directory flushed.
// A refusal at 1 to 3 removes a file this run created and leaves one that
// was there. A refusal from 4 on (a damaged image, a failed read or write,
// delete or rename) leaves the file for the user: at 4 and 5 incomplete,
// with the image untouched, at 6 and 7 the complete copy; but a delete
// refused while the name still gives the image removes the copy this run
// made, since the image is whole. An interrupt (interrupts.h) ends the run
// at the next safe point, between the blocks of 4 or after 5, or at a
// refusal up to 5, and removes a file this run made; from 6 on it waits
// until the run has ended as usual. A kill -9 or a power cut leaves
// QUARTZUP.TMP beside the untouched image up to 6, the complete copy as
// QUARTZUP.TMP alone between 6 and 7, and the converted image after 7.

// What looking up the image's name found.
enum class image_lookup {
    opened,  // the image, open for reading
    refused, // an entry of that name, which cannot be the image
    absent,  // no entry of that name: the caller may try another
};

// What the image is opened for: a conversion, which replaces it, or a check,
// which only reads it, locks nothing, never stands in a conversion's way
// and judges an image it could not replace too (one that is read-only, or
// on a read-only medium).
enum class image_use { convert, check };

// Opens the image: the entry `typed` names when it is not null (the
// user's own spelling of the program's extension), else the one `path`
// names, else the one entry of that directory whose name matches path's
// last component when a to z are folded (several such: refused). Refused
// unless it is a regular file, and for a conversion one that the user may
// write.
image_lookup open_image_file(const char *path, const char *typed, image_use use);

// Reads up to `size` bytes; the count, 0 at the end of the file, -1 on an error.
long read_image_file(char *buffer, std::size_t size);

bool close_image_file();

// Creates the temporary file in the image's directory (`path` is the
// image's directory merged with its name), or empties an existing one that
// is safe to use (steps 1 to 3 above), and gives it the image file's owner,
// group and permission bits. A file system that keeps no locks takes only a
// file this run creates. A file this run created and then refused is
// removed again.
bool create_temp_file(const char *path);

bool write_temp_file(const char *data, std::size_t size);

// Flushes the temporary file to the disk. On POSIX it is also closed here,
// so that an error that only the close reports still stops the run before
// the image is deleted; a second descriptor keeps the lock. On Windows the
// open handle is the lock, and it stays open until the rename is done.
bool finish_temp_file();

// Deletes the image, but only while its name still gives the entry that
// was opened (between that check and the delete lies one system call).
bool delete_image_file();

// After a refused delete: true when the name still gives the image that
// was read, which is then whole.
bool image_still_in_place();

// Gives the temporary file the image file's name.
bool rename_temp_file();

// Lets go of the temporary file, and with it of the lock, and makes the new
// name durable, so that it survives a power cut. The converted file is in
// place by then: nothing here can fail the run.
void release_and_make_rename_durable();

// For a run that stops before it replaces the image, or whose delete was
// refused with the image whole: removes the temporary file when this run
// created it and the name still names it, by the same rules as a refused
// one; a file that was there before the run stays.
void abandon_temp_file();

// Closes whatever a run left open, without a word: for the builds that start
// the next run in the same process (the page, the fuzzer, the in-process
// tests).
void forget_open_files();
