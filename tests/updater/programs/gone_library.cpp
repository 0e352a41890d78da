// A library that the updater's tests leave out, so that a program needing it cannot start.
extern "C" int orvek_gone_value() { return 3; }
