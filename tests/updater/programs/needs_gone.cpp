// A program that needs a library it will not find (see gone_library.cpp).
extern "C" int orvek_gone_value();

int main() { return orvek_gone_value(); }
