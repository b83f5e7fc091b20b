#pragma once
// The local date and time the library stamps records with.
namespace osv::trelmark {

struct LocalTime {
    int year, month, day, hour, minute, second;
};

LocalTime localNow();

}  // namespace osv::trelmark
