// The command lines the program gives the engine, written out here so the tests start the
// built llama-server exactly the way the program will.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_server.hpp"

namespace orvek::test {

struct EngineLaunch {
  bool embedding = false;
  bool gpu = false;
  int context = 4096;
  int threads = 0;  // 0: no "-t", the engine chooses
  // A chat model's switches; embedding engines take none.
  bool jinja = true;
  std::string flash_attn = "auto";
  std::string reasoning = "auto";
  std::string reasoning_format = "auto";
};

inline std::vector<std::string> program_arguments(const EngineLaunch& launch,
                                                  const std::filesystem::path& model,
                                                  const EngineEndpoint& endpoint) {
  std::vector<std::string> args{"-m",   model.string(), "--host", "127.0.0.1",
                                "--port", std::to_string(endpoint.port),
                                "-c",   std::to_string(launch.context),
                                "-np",  "1", "--no-webui",
                                "-ngl", launch.gpu ? "99" : "0"};
  if (launch.threads != 0) {
    args.insert(args.end(), {"-t", std::to_string(launch.threads)});
  }
  if (launch.embedding) {
    args.insert(args.end(), {"--embedding", "--pooling", "mean", "-b", "512", "-ub", "512"});
  } else {
    args.insert(args.end(), {launch.jinja ? "--jinja" : "--no-jinja", "-fa", launch.flash_attn,
                             "--reasoning", launch.reasoning, "--reasoning-format",
                             launch.reasoning_format, "--cache-ram", "256"});
  }
  args.insert(args.end(), {"--api-key-file", endpoint.key_file.string(), "--cors-origins",
                           "http://127.0.0.1"});
  return args;
}

inline EngineArguments program_arguments_for(EngineLaunch launch, std::filesystem::path model) {
  return [launch = std::move(launch), model = std::move(model)](const EngineEndpoint& endpoint) {
    return program_arguments(launch, model, endpoint);
  };
}

}  // namespace orvek::test
