// The command line: which arguments set which field, which are refused with which message, and
// what the help word does.
#include "run/commandline.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

void read_args(std::vector<std::string> args, bool store_parallel = true) {
  args.insert(args.begin(), "grelvantor");
  getcommands(args, store_parallel);
}

TEST(CommandLine, StartValuesWithoutArguments) {
  options.numindiv = 7;  // left over from an earlier run: must be reset
  layout.ompthd = 4;
  read_args({});
  EXPECT_EQ(options.commandline, "grelvantor");
  EXPECT_EQ(options.keyinfor, "");
  EXPECT_EQ(options.keyerror, 0);
  EXPECT_EQ(options.keystop, 0);
  EXPECT_EQ(options.paraname, "");
  EXPECT_EQ(options.numindiv, 0);
  EXPECT_EQ(options.NumLoci, 0);
  EXPECT_EQ(options.idum, 0);
  EXPECT_EQ(options.Model, 0);
  EXPECT_EQ(options.Scaling, -1);
  EXPECT_EQ(options.Mthd_R, -1);
  EXPECT_EQ(options.KinShipQ, -1);
  EXPECT_EQ(options.FrePrior, -1);
  EXPECT_EQ(options.mpirun, 0);
  EXPECT_EQ(options.skip, 2);
  EXPECT_EQ(options.outcoassign, 1);
  EXPECT_EQ(options.longrun, -1);
  EXPECT_EQ(layout.ompthd, 1);
  EXPECT_TRUE(layout.thd0q);
}

// Each accepted option and the field it sets.
struct Accepted {
  const char* argument;
  std::function<bool()> holds;
};

TEST(CommandLine, AcceptedOptionsSetTheirFields) {
  const std::vector<Accepted> cases = {
      {"INP:run.par", [] { return options.paraname == "run.par"; }},
      {"INP:dir/run.par", [] { return options.paraname == "dir/run.par"; }},
      {"OUT:res", [] { return options.outfile == "res"; }},
      {"OUT:", [] { return options.outfile.empty(); }},
      {"GEN:data.txt", [] { return options.dataname == "data.txt"; }},
      {"RAN:-7", [] { return options.idum == -7; }},
      {"RAN:", [] { return options.idum == 0; }},
      {"RAN:2147483646", [] { return options.idum == 2147483646; }},
      {"RAN:-2147483646", [] { return options.idum == -2147483646; }},
      {"LOC:10", [] { return options.NumLoci == 10; }},
      {"IND:1", [] { return options.numindiv == 1; }},
      {"K_1:2", [] { return options.K_LOW == 2; }},
      {"K_2:3", [] { return options.K_HIGH == 3; }},
      {"RUN:000000000003", [] { return options.NumRun == 3; }},
      {"RUN:1 2", [] { return options.NumRun == 12; }},  // blanks inside are ignored
      {"SCA:4", [] { return options.Scaling == 4; }},
      {"SCA:0", [] { return options.Scaling == 0; }},
      {"MPI:2", [] { return options.mpirun == 2; }},
      {"SKI:0", [] { return options.skip == 0; }},
      {"OMP:3", [] { return layout.ompthd == 3; }},
      {"OMP:1024", [] { return layout.ompthd == 1024; }},
      {"KIN:1", [] { return options.KinShipQ == 1; }},
      {"RAL:2", [] { return options.Mthd_R == 2; }},
      {"FRE:0", [] { return options.FrePrior == 0; }},
      {"COP:2", [] { return options.outcoassign == 2; }},
      {"LON:1", [] { return options.longrun == 1; }},
      {"SCA: 3 ", [] { return options.Scaling == 3; }},
  };
  for (const Accepted& c : cases) {
    read_args({c.argument});
    EXPECT_TRUE(c.holds()) << c.argument;
    EXPECT_EQ(options.keyerror, 0) << c.argument;
    EXPECT_EQ(options.keyinfor, "") << c.argument;
  }
}

TEST(CommandLine, InvalidValuesAreRefusedAndTheFieldKept) {
  const char* cases[] = {
      "LOC:0",  "IND:-3", "K_1:x",   "K_2:0",  "RUN:1.5", "SCA:5",  "SCA:-1", "MPI:3",
      "SKI:3",  "OMP:0",  "OMP:1025",  "KIN:2",   "RAL:3",  "FRE:-1",  "COP:3",  "LON:2",  "RAN:2147483647",
      "RAN:-2147483648",  "LOC:0000000000005",  "RAN:123456789012x", "LOC:+",
  };
  for (const char* argument : cases) {
    read_args({argument});
    const std::string text(argument);
    const std::string value = text.substr(4);
    EXPECT_EQ(options.keyerror, 1) << argument;
    EXPECT_EQ(options.keyinfor, "\nInvalid parameters from keyboard!\n  Original input: \"" +
                                    text.substr(0, 4) + value + "\"\n  The command is ignored!")
        << argument;
    EXPECT_EQ(options.NumLoci, 0);
    EXPECT_EQ(options.numindiv, 0);
    EXPECT_EQ(options.Scaling, -1);
    EXPECT_EQ(options.idum, 0);
    EXPECT_EQ(layout.ompthd, 1);
    EXPECT_EQ(options.longrun, -1);
  }
}

TEST(CommandLine, FirstTwelveCharactersOfAnIntegerAreRead) {
  // Characters after the 12th are never looked at.
  read_args({"RUN:000000000001xyz"});
  EXPECT_EQ(options.NumRun, 1);
  EXPECT_EQ(options.keyerror, 0);
}

TEST(CommandLine, RepeatedAndUnrecognisedArguments) {
  // SCA:7 is invalid and SCA:2 then repeated: an invalid occurrence still counts.
  read_args({"SCA:7", "SCA:2", "inp:run.par", "ABC:1", "xy", "-helpx"});
  EXPECT_EQ(options.Scaling, -1);
  EXPECT_EQ(options.paraname, "");
  EXPECT_EQ(options.keyerror, 1);
  EXPECT_EQ(options.keystop, 0);
  EXPECT_EQ(options.keyinfor,
            "\nInvalid parameters from keyboard!\n  Original input: \"SCA:7\"\n"
            "  The command is ignored!"
            "\nRepeated parameter values from keyboard!\n  Original input: \"SCA:2\".\n"
            "  The command is ignored!"
            "\nRun option \"inp:run.par\" unrecognized: ignored!"
            "\nRun option \"ABC:1\" unrecognized: ignored!"
            "\nRun option \"xy\" unrecognized: ignored!"
            "\nRun option \"-helpx\" unrecognized: ignored!");
}

TEST(CommandLine, HelpWordInAnyCaseAppendsTheHelpTextAndTheRestIsStillRead) {
  for (const char* word : {"-help", "-HELP", "-HeLp", "-hELP"}) {
    read_args({"IND:5", word, "foo"});
    EXPECT_EQ(options.keystop, 1) << word;
    EXPECT_EQ(options.numindiv, 5);
    EXPECT_EQ(options.keyinfor, help_text() + "\nRun option \"foo\" unrecognized: ignored!");
    EXPECT_EQ(options.keyerror, 1);
  }
  read_args({" -help"});  // a leading blank prevents the match
  EXPECT_EQ(options.keystop, 0);
  EXPECT_EQ(options.keyinfor, "\nRun option \" -help\" unrecognized: ignored!");
  EXPECT_EQ(help_text().substr(0, 24), "Command Line Arguments:\n");
}

// Every message ends its line before the help text, and the help text ends its own before a
// message or a second help text: no two of them share a line on the screen.
TEST(CommandLine, HelpTextStartsALineOfItsOwn) {
  struct Case {
    std::vector<std::string> args;
    std::string keyinfor;
  };
  const std::string help = help_text();
  const std::vector<Case> cases = {
      {{"-help"}, help},
      {{"\t", "-help"}, "\nRun option \"\\t\" unrecognized: ignored!\n" + help},
      {{"SCA:7", "-help"},
       "\nInvalid parameters from keyboard!\n  Original input: \"SCA:7\"\n"
       "  The command is ignored!\n" + help},
      {{"-help", "xy"}, help + "\nRun option \"xy\" unrecognized: ignored!"},
      {{"-help", "-HELP"}, help + "\n" + help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    read_args(c.args);
    EXPECT_EQ(options.keystop, 1);
    EXPECT_EQ(options.keyinfor, c.keyinfor);
  }
}

// The arguments after an empty one are neither applied nor part of the echo, but each is named,
// like an unrecognised option (which pauses the start); empty ones after it have no name to show,
// and an empty argument at the end drops nothing.
TEST(CommandLine, AnEmptyArgumentEndsTheCommandLine) {
  read_args({"IND:5", "  ", "LOC:7"});
  EXPECT_EQ(options.numindiv, 5);
  EXPECT_EQ(options.NumLoci, 0);
  EXPECT_EQ(options.commandline, "grelvantor IND:5");
  EXPECT_EQ(options.keyinfor, "\nRun option \"LOC:7\" after an empty argument: ignored!");
  EXPECT_EQ(options.keyerror, 1);

  read_args({"INP:p.par", "", "K_1:2 ", "", " ", "-help", " xy\n", "SCA:9",
             "OUT:" + std::string(596, 'o')});
  EXPECT_EQ(options.paraname, "p.par");
  EXPECT_EQ(options.K_LOW, 0);
  EXPECT_EQ(options.outfile, "");
  EXPECT_EQ(options.keystop, 0);  // the help word is not read either
  EXPECT_EQ(options.commandline, "grelvantor INP:p.par");
  EXPECT_EQ(options.keyinfor,
            "\nRun option \"K_1:2\" after an empty argument: ignored!"
            "\nRun option \"-help\" after an empty argument: ignored!"
            "\nRun option \" xy\\n\" after an empty argument: ignored!"
            "\nRun option \"SCA:9\" after an empty argument: ignored!"
            "\nRun option \"OUT:" + std::string(36, 'o') + "...\" after an empty argument: ignored!");
  EXPECT_EQ(options.keyerror, 1);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"IND:5", ""}, std::vector<std::string>{"IND:5", " ", "", "  "},
        std::vector<std::string>{""}}) {
    read_args(args);
    EXPECT_EQ(options.keyinfor, "");
    EXPECT_EQ(options.keyerror, 0);
  }

  // Only the first 999 arguments are ever looked at, after an empty one too.
  std::vector<std::string> many(1000, "");
  many[998] = "IND:1";
  many[999] = "LOC:1";
  read_args(many);
  EXPECT_EQ(options.keyinfor, "\nRun option \"IND:1\" after an empty argument: ignored!");
}

TEST(CommandLine, CommandLineEchoJoinsTrimmedArguments) {
  read_args({"INP:a.par ", "OUT: b "});
  EXPECT_EQ(options.commandline, "grelvantor INP:a.par OUT: b");
  EXPECT_EQ(options.outfile, "b");
}

// An argument holding a line end or another control character is echoed with that character
// written visibly, so that it adds no line to the screen or to the result file's command line;
// a name keeps its bytes, for it names a file.
TEST(CommandLine, ControlCharactersAreEchoedVisibly) {
  const std::string too_long = "OUT:" + std::string(35, 'o') + "\n" + std::string(600, 'o');
  getcommands({"prog\x7f", "XYZ:1\n  Number of individuals = 99", "GEN:a\tb.bed", "GEN:c\r",
               "IND:\x1b", too_long},
              true);
  EXPECT_EQ(options.dataname, "a\tb.bed");
  EXPECT_EQ(options.keyerror, 1);
  EXPECT_EQ(options.commandline, "prog\\x7f XYZ:1\\n  Number of individuals = 99 GEN:a\\tb.bed "
                                 "GEN:c\\r IND:\\x1b OUT:" + std::string(35, 'o') + "\\n" +
                                     std::string(600, 'o'));
  EXPECT_EQ(options.keyinfor,
            "\nRun option \"XYZ:1\\n  Number of individuals = 99\" unrecognized: ignored!"
            "\nRepeated parameter values from keyboard!\n  Original input: \"GEN:c\\r\".\n"
            "  The command is ignored!"
            "\nInvalid parameters from keyboard!\n  Original input: \"IND:\\x1b\"\n"
            "  The command is ignored!"
            "\nRun option \"OUT:" + std::string(35, 'o') +
                "\\n...\" is longer than 599 characters: ignored!");
}

TEST(CommandLine, OverLongArgumentsAndNamesAreRefusedNotCut) {
  const std::string long_name(501, 'a');
  read_args({"GEN:" + long_name, "OUT:" + long_name});
  EXPECT_EQ(options.dataname, "");
  EXPECT_EQ(options.outfile, "");
  EXPECT_EQ(options.keyerror, 1);
  EXPECT_NE(options.keyinfor.find("The name is longer than 500 characters!"), std::string::npos);

  read_args({"GEN:" + std::string(500, 'b')});
  EXPECT_EQ(options.dataname.size(), 500u);
  EXPECT_EQ(options.keyerror, 0);

  read_args({"INP:" + std::string(596, 'c'), "IND:3"});  // 600 characters in all
  EXPECT_EQ(options.paraname, "");
  EXPECT_EQ(options.numindiv, 3);
  EXPECT_EQ(options.keyerror, 1);
  EXPECT_EQ(options.keyinfor, "\nRun option \"INP:" + std::string(36, 'c') +
                                  "...\" is longer than 599 characters: ignored!");
  read_args({"INP:" + std::string(595, 'c')});  // 599: accepted
  EXPECT_EQ(options.paraname.size(), 595u);
}

TEST(CommandLine, SerialProgramChecksButDoesNotStoreMpiAndOmp) {
  read_args({"MPI:1", "OMP:4"}, false);
  EXPECT_EQ(options.mpirun, 0);
  EXPECT_EQ(layout.ompthd, 1);
  EXPECT_EQ(options.keyerror, 0);
  read_args({"MPI:5"}, false);
  EXPECT_EQ(options.keyerror, 1);
}

}  // namespace
}  // namespace grelvantor
