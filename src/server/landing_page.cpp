#include "server/landing_page.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "pkg/utils/format.h"

namespace server {
namespace {

constexpr std::string_view kPageTemplate = R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{Name}}</title>
    <style>
{{CSS}}
    </style>
</head>
<body>
    <h1>{{Name}}</h1>
    <ul>
{{Links}}    </ul>
    <p class="version">Version: {{Version}}</p>
</body>
</html>
)";

constexpr std::string_view kLinkTemplate = R"(        <li><a href="{{Address}}">{{Text}}</a></li>
)";

constexpr std::string_view kDefaultCSS = R"(        body {
            font-family: Arial, sans-serif;
            font-size: 18px;
            line-height: 1.8;
            color: #ffffff;
            text-align: center;
            background: linear-gradient(45deg, var(--gradient-from, #6e7dff), var(--gradient-to, #00b5e2));
            margin: 0;
            padding: 0;
            min-height: 100vh;
            display: flex;
            flex-direction: column;
            justify-content: center;
            align-items: center;
            transition: all 0.3s ease;
            animation: gradientShift 8s ease-in-out infinite alternate;
        }
        @property --gradient-from {
            syntax: "<color>";
            inherits: false;
            initial-value: #6e7dff;
        }
        @property --gradient-to {
            syntax: "<color>";
            inherits: false;
            initial-value: #00b5e2;
        }
        @keyframes gradientShift {
            from { --gradient-from: #6e7dff; --gradient-to: #00b5e2; }
            to { --gradient-from: #00b5e2; --gradient-to: #6e7dff; }
        }
        h1 {
            font-size: 4.5em;
            font-weight: bold;
            color: #ffffff;
            margin: 20px 0;
            text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
            animation: bounce 3s ease-in-out infinite;
        }
        @keyframes bounce {
            0%, 100% { transform: translateY(0); }
            50% { transform: translateY(-10px); }
        }
        h2 {
            font-size: 2.8em;
            font-weight: 500;
            color: #f0f0f0;
            text-shadow: 2px 2px 8px rgba(0, 0, 0, 0.2);
            animation: fadeInUp 2s ease-in-out infinite alternate;
        }
        @keyframes fadeInUp {
            from { opacity: 0.7; transform: translateY(10px); }
            to { opacity: 1; transform: translateY(0); }
        }
        ul {
            width: 100%;
            list-style: none;
            padding: 0;
            margin: 50px 0;
            display: flex;
            flex-direction: column;
            align-items: center;
        }
        ul li {
            width: 80%;
            max-width: 600px;
            background: rgba(255, 255, 255, 0.15);
            border-radius: 20px;
            margin: 15px 0;
            padding: 25px;
            font-size: 1.6em;
            backdrop-filter: blur(10px);
            -webkit-backdrop-filter: blur(10px);
            cursor: pointer;
            transition: transform 0.4s ease, box-shadow 0.4s ease;
            animation: float 5s ease-in-out infinite alternate;
        }
        ul li:hover {
            transform: translateY(-5px) scale(1.05);
            box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
        }
        @keyframes float {
            from { translate: 0 0; }
            to { translate: 0 -10px; }
        }
        a {
            color: #ffffff;
            font-weight: bold;
            font-size: 1.5em;
            text-decoration: none;
            padding: 12px 25px;
            border-radius: 12px;
            background: rgba(255, 255, 255, 0.15);
            display: inline-block;
            transition: background 0.3s ease, transform 0.3s ease;
            animation: pulse 3s ease-in-out infinite;
        }
        a:hover {
            background: rgba(255, 255, 255, 0.25);
            transform: scale(1.1);
        }
        @keyframes pulse {
            0%, 100% { scale: 1; }
            50% { scale: 1.05; }
        }
        button {
            font-size: 1.4em;
            color: #ffffff;
            background: rgba(255, 255, 255, 0.2);
            border: none;
            border-radius: 12px;
            padding: 12px 25px;
            cursor: pointer;
            animation: pulse 4s ease-in-out infinite;
        }
        button:hover {
            transform: scale(1.1);
        }
        p {
            font-size: 1.5em;
            color: #e0e0e0;
            max-width: 800px;
            margin: 20px auto 0;
            text-align: center;
        }
        p.version {
            font-size: 1.3em;
            color: #f0f0f0;
            margin-top: 50px;
        }
        @media (max-width: 768px) {
            h1 { font-size: 3.5em; }
            h2 { font-size: 2.2em; }
            ul li { width: 90%; font-size: 1.4em; }
        })";

// A value to put in place of "{{key}}".
using Placeholder = std::pair<std::string_view, std::string_view>;

// Replaces each "{{key}}" of `tmpl` with its value, in one pass over the template only: values
// are inserted as they are and never scanned for placeholders themselves.
utils::Result<std::string> Substitute(std::string_view tmpl,
                                      std::initializer_list<Placeholder> values) {
  std::string out;
  out.reserve(tmpl.size());
  size_t pos = 0;
  while (true) {
    size_t open = tmpl.find("{{", pos);
    out.append(tmpl.substr(pos, open - pos));
    if (open == std::string_view::npos) return out;
    size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return utils::Error(utils::Sprintf("template: unclosed action at byte %d", open));
    }
    std::string_view key = tmpl.substr(open + 2, close - open - 2);
    const Placeholder* found = nullptr;
    for (const Placeholder& value : values) {
      if (value.first == key) found = &value;
    }
    if (found == nullptr) return utils::Error(utils::Sprintf("template: unknown value %q", key));
    out.append(found->second);
    pos = close + 2;
  }
}

utils::Result<std::string> RenderLinks(const std::vector<LandingPageLinks>& links) {
  std::string out;
  for (const LandingPageLinks& link : links) {
    auto item = Substitute(kLinkTemplate, {{"Address", link.Address}, {"Text", link.Text}});
    if (!item) return item.error();
    out += *item;
  }
  return out;
}

}  // namespace

const std::string& DefaultLandingPageCSS() {
  static const std::string css(kDefaultCSS);
  return css;
}

utils::Result<LandingPageHandler> NewLandingPage(const LandingPageConfig& config) {
  auto links = RenderLinks(config.Links);
  if (!links) return links.error();
  const std::string& css = config.CSS.empty() ? DefaultLandingPageCSS() : config.CSS;
  auto page = Substitute(
      kPageTemplate,
      {{"Name", config.Name}, {"CSS", css}, {"Links", *links}, {"Version", config.Version}});
  if (!page) return page.error();
  return LandingPageHandler(std::move(*page));
}

void LandingPageHandler::ServeHTTP(http::Response& response, const http::Request& request) const {
  if (http::RequestPath(request) != "/") {
    http::NotFound(response);
    return;
  }
  response.SetHeader("Content-Type", "text/html; charset=UTF-8");
  response.message.result(200);
  response.message.body() = landingPage;
}

}  // namespace server
