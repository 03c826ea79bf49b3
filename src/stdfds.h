// The three standard descriptors, opened onto /dev/null where a program was
// started without them.
#ifndef STDFDS_H
#define STDFDS_H

// Called first thing in main: with 0, 1 or 2 closed at start, the first file
// or socket the program opens would take that number, and whatever the
// program prints would go into it (a report sent to the radar server). Each
// closed one of the three is opened onto /dev/null (0 for reading, 1 and 2
// for writing). Returns 0, or -1 when /dev/null cannot be opened: the program
// then goes on, as without this call.
int OpenStandardDescriptors();

#endif
