// A GTK window with one web view whose web processes load the bridge module from the
// build's application folder, and the browser-process end of the bridge's messages:
// the smallest browser side the bridge tests and benchmarks need.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/process_message.h"

class WebPageHost {
 public:
  // Once per process, before the first host: an X display of its own, web processes
  // without WebKit's sandbox (the module must reach the client's folders), GTK.
  // False when there is no display to be had.
  static bool InitOnce();

  // `exePath` is the client executable the module is told about: settings and the
  // download folder are found beside it.
  explicit WebPageHost(const std::string& exePath);
  ~WebPageHost();
  WebPageHost(const WebPageHost&) = delete;
  WebPageHost& operator=(const WebPageHost&) = delete;

  // Origins whose frames get the bridge, as the client hands them to every new web
  // process; read when a web process starts, so set it before the first Load.
  std::vector<std::string> trustedOrigins;

  // Every message a web process sends for the page.
  std::function<void(const engine::ProcessMessage&)> onMessage;

  void Load(const std::string& url);
  void Reload();
  // Runs script in the main frame; its result is not waited for.
  void Eval(const std::string& script);
  void Send(std::shared_ptr<engine::ProcessMessage> msg);

  // Runs the main loop until `done` holds; false after `seconds`.
  static bool RunUntil(const std::function<bool()>& done, int seconds = 60);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
