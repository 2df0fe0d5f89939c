/*
 * Turns a resolved answer into the status, headers and body pieces of a Response. ServeFile picks
 * the branch; a file goes through ServeContent, which checks preconditions, then ranges, and only
 * then describes the body. File bytes are not copied into the body: its pieces name offsets and
 * lengths in the file that the response holds open. Failures end in ServeError, which replaces
 * whatever file and body were set before it.
 */
#include "platform/responder/file_responder.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_date.h"
#include "platform/http/url.h"
#include "platform/media/sniff.h"
#include "platform/media/system_media_types.h"
#include "platform/os/open_file.h"
#include "platform/os/secure_random.h"
#include "platform/responder/listing.h"
#include "platform/responder/multipart.h"
#include "platform/responder/preconditions.h"
#include "platform/responder/ranges.h"

namespace platform::responder {

using http::Response;
using http::BodyPiece;
using http::Request;

namespace {

void ServeFailure(Response& w, FailureCause cause) {
  switch (cause) {
    case FailureCause::NotExist:
      return ServeError(w, "404 page not found", 404);
    case FailureCause::AccessDenied:
      return ServeError(w, "403 Forbidden", 403);
    default:
      return ServeError(w, "500 Internal Server Error", 500);
  }
}

void SetLastModified(Response& w, std::int64_t modifiedNs) {
  // One per thread, so it is used without a lock.
  thread_local http::RecentHttpDates date;
  if (HasLastModified(modifiedNs)) w.Set("Last-Modified", date.Of(WholeSeconds(modifiedNs)));
}

// Called before any body piece is added, so the 304 goes out without a body.
void NotModified(Response& w) {
  w.written = true;
  w.status = 304;
}

void ServeListing(Response& w, const Request& r, const OpenFile& folder, const FileStatus& status) {
  if (NotModifiedSince(r, status.modifiedNs)) return NotModified(w);
  SetLastModified(w, status.modifiedNs);
  std::vector<DirEntry> entries;
  // Read before the status is set, so a folder that cannot be read becomes a 500 and not a partial
  // listing.
  if (!folder.ReadDir(entries)) return ServeError(w, "Error reading directory", 500);
  w.written = true;
  w.status = 200;
  w.Set("Content-Type", "text/html; charset=utf-8");
  w.body.push_back(BodyPiece::Text(ListingBody(std::move(entries))));
}

// The type's text lives in the media-type table or among the sniffer's
// constants, never in the file's bytes.
std::string_view ContentTypeOf(std::string_view name, const OpenFile& file, const FileStart& start) {
  std::string_view known = media::SystemMediaTypes().ForFileName(name);
  if (!known.empty()) return known;
  // The start read with the status has them, unless the file is shorter.
  if (start && (start->size() >= media::kSniffLength || start->size() == OpenFile::kStartBytes)) {
    return media::SniffContentType(std::string_view(*start).substr(0, media::kSniffLength));
  }
  // Reads never move the file's position, so the body still starts at byte 0.
  char head[media::kSniffLength];
  std::int64_t n = file.ReadAt(head, sizeof head, 0);
  // A failed read counts as an empty file: the sniffer gets no bytes and still names a type.
  return media::SniffContentType(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
}

std::string RandomBoundary() {
  std::array<std::uint8_t, 30> bytes;
  FillSecureRandom(bytes.data(), bytes.size());
  return BoundaryFromBytes(bytes);
}

void ServeContent(Response& w, const Request& r, std::string_view name, std::shared_ptr<OpenFile> file,
                  const FileStatus& status, const FileStart& start) {
  // Set ahead of the preconditions, so a 304 or 412 carries the date too.
  SetLastModified(w, status.modifiedNs);
  switch (EvaluatePreconditions(r, status.modifiedNs)) {
    case Precondition::NotModified:
      return NotModified(w);
    case Precondition::Failed:
      w.written = true;
      w.status = 412;
      return;
    case Precondition::Proceed:
      break;
  }
  std::string_view rangeHeader;
  // When If-Range rules ranges out, the header stays empty, which ParseRange reads as NoRange, and
  // the whole file is sent.
  if (IfRangeAllowsRanges(r, status.modifiedNs)) rangeHeader = r.Header("Range");

  const std::string_view contentType = ContentTypeOf(name, *file, start);
  w.Set("Content-Type", contentType);

  const std::uint64_t size = status.size;
  RangeRequest asked = ParseRange(rangeHeader, size);
  if (asked.outcome == RangeOutcome::Malformed) {
    return ServeError(w, RangeErrorText(asked.outcome), 416);
  }
  // An empty file cannot overlap any range, so it falls through to a 200 with a zero-length body
  // instead of a 416.
  if (asked.outcome == RangeOutcome::NoOverlap && size > 0) {
    w.Set("Content-Range", UnsatisfiedContentRange(size));
    return ServeError(w, RangeErrorText(asked.outcome), 416);
  }
  std::vector<ByteRange> ranges;
  // If this fails, `ranges` stays empty and the whole file goes out with 200. For 1000 bytes,
  // "bytes=0-599,400-999" asks for 600 + 600 = 1200, more than the file, so it is not split into
  // parts.
  if (asked.outcome == RangeOutcome::Ranges && asked.ranges.size() <= kMaxRanges &&
      !RangesExceedSize(asked.ranges, size)) {
    ranges = std::move(asked.ranges);
  }

  int code = 200;
  if (ranges.size() == 1) {
    code = 206;
    // With 1000 bytes, "bytes=900-1099" was clipped to start 900, length 100, giving "bytes
    // 900-999/1000".
    w.Set("Content-Range", ContentRange(ranges[0], size));
    w.body.push_back(BodyPiece::FileRegion(ranges[0].start, ranges[0].length));
  } else if (ranges.size() > 1) {
    code = 206;
    std::string boundary = RandomBoundary();
    MultipartBody multipart = BuildMultipartBody(ranges, size, contentType, boundary);
    // Replaces the file's own type set above, which now stands in the header of each part.
    w.Set("Content-Type", MultipartContentType(boundary));
    w.body = std::move(multipart.pieces);
  } else {
    w.body.push_back(BodyPiece::FileRegion(0, size));
  }
  w.Set("Accept-Ranges", "bytes");
  w.written = true;
  w.status = code;
  // The bytes go out from a copy of this very version that nothing can
  // change, where the loop has one: by reference when large, else from its
  // mapping, where a mapping of the file itself could show a cut's zeros.
  if (std::shared_ptr<OpenFile> copy = r.context.files->SealedCopy(name, status, r.context.now)) {
    // Only the source of the bytes changes; the headers and offsets worked out from `status` still
    // hold, as the copy is of that same version.
    file = std::move(copy);
  }
  w.file = std::move(file);
  w.fileSize = size;
  w.fileStart = start;
}

}  // namespace

// Headers set earlier stay unless overwritten here, which is how the Content-Range set just before
// a 416 reaches the client.
void ServeError(Response& w, std::string_view message, int status) {
  w.written = true;
  w.status = status;
  w.file.reset();
  w.fileSize = 0;
  w.fileStart.reset();
  w.body.clear();
  w.Set("Content-Type", "text/plain; charset=utf-8");
  w.Set("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  w.body.push_back(BodyPiece::Text(std::move(body)));
}

void ServeFile(Response& w, const Request& r, const Resolved& found) {
  switch (found.answer) {
    case Resolved::Answer::DotDot:
      return ServeError(w, "invalid URL path", 400);
    case Resolved::Answer::Nothing:
      // The one branch that leaves `written` untouched, so the caller can tell that no answer was
      // made.
      return;
    case Resolved::Answer::Redirect:
      w.written = true;
      w.status = 301;
      // A bare "?" is dropped: only a query with something in it goes along.
      w.Set("Location", http::RedirectLocation(found.location, !r.rawQuery.empty(), r.rawQuery));
      return;
    case Resolved::Answer::Failure:
      return ServeFailure(w, found.status.cause);
    case Resolved::Answer::Listing:
      // Resolving chooses Listing only while it holds the folder open, so `file` is not null here.
      return ServeListing(w, r, *found.file, found.status);
    case Resolved::Answer::File:
      return ServeContent(w, r, found.OpenedAt(), found.file, found.status, found.start);
  }
}

}  // namespace platform::responder
