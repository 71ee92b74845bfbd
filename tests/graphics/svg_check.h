// Checks shared by the graph tests: the SVG the host draws is well-formed
// XML (read with a real parser) and none of its coordinates is NaN or
// infinite.
#pragma once
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cctype>
#include <string>
#include <vector>

inline void expect_clean_svg(const std::string& svg) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(svg.c_str()), tinyxml2::XML_SUCCESS) << svg.substr(0, 400);
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string v = a->Value();
      for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::string n = a->Name();
      if (n == "x" || n == "y" || n == "x1" || n == "x2" || n == "y1" || n == "y2" || n == "cx" || n == "cy" ||
          n == "width" || n == "height" || n == "points" || n == "transform") {
        EXPECT_TRUE(v.find("nan") == std::string::npos && v.find("inf") == std::string::npos)
            << e->Name() << " " << n << "=" << v;
      }
    }
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
  }
}
