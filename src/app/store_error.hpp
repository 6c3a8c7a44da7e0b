// The error of a failed store call and the decoding of a failure answer.
#pragma once

#include <string>
#include <string_view>

namespace kivra::app {

// The texts the page shows for store failures.
inline constexpr std::string_view NoConnectionText = "ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่";
inline constexpr std::string_view BadAnswerText = "เซิร์ฟเวอร์ตอบผิดพลาด";

// A failed store call. api: the service answered with a failure status
// (Status, Code); otherwise no answer came (Status 0). Message is the text
// the page receives.
struct StoreError {
  bool api = false;
  int Status = 0;
  std::string Code;
  std::string Message;
};

// The apiError of a failure answer: the JSON object's "error" and "code";
// "เซิร์ฟเวอร์ตอบผิดพลาด (%d)" when the body is not such an object or its
// error is empty.
StoreError decodeError(int status, std::string_view body);

}  // namespace kivra::app
