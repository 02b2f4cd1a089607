/*
 * Builds the help text from a fixed table of examples and prints it. usageText numbers the entries
 * and joins them into one UTF-8 string, and printUsage hands that string to printUser, which takes
 * care of the user's encoding. Keeping the two apart leaves the text itself independent of the
 * locale.
 */
#include "usage.h"

#include <iostream>

#include "pavex/tools/user_text.h"

namespace raysight {
namespace {

struct Example {
  const char* title;
  const char* description;  // UTF-8
  const char* commandLine;
};

// The position in this table decides the printed number, so inserting an entry renumbers those
// after it. The end-to-end test expects "Get Frame 01" as number 1 and "Get Repetition Frame 04"
// as number 20. The descriptions must stay UTF-8, because usageText joins them unconverted.
const Example kExamples[] = {
    {"Get Frame 01", "采集并保存一帧亮度图、深度图、点云",
     "raysight.exe --get-frame-01 --ip 192.168.x.x --path ./frame_01"},
    {"Get raw images (Mode 01)", "采集并保存所有的条纹图片",
     "raysight.exe --get-raw-01 --ip 192.168.x.x --path ./raw01_image_dir"},
    {"Get raw images (Mode 02)", "采集并保存所有的条纹图片",
     "raysight.exe --get-raw-02 --ip 192.168.x.x --path ./raw02_image_dir"},
    {"Get raw images (Mode 03)", "采集并保存所有的条纹图片",
     "raysight.exe --get-raw-03 --ip 192.168.x.x --path ./raw03_image_dir"},
    {"Get raw images (Mode optional)", "采集并保存选择的条纹模式图片",
     "raysight.exe --get-raw-optional --model 0 --ip 192.168.x.x --path ./raw_opt_image_dir"},
    {"Get raw info (Mode optional)", "显示选择的条纹模式信息",
     "raysight.exe --get-raw-optional-info --ip 192.168.x.x"},
    {"Set Camera Exposure Param", "设置相机曝光时间（10000us - 100000us）",
     "raysight.exe --set-camera-exposure-param --ip 192.168.x.x --exposure 12000"},
    {"Get Camera Exposure Param", "获取相机曝光时间",
     "raysight.exe --get-camera-exposure-param --ip 192.168.x.x"},
    {"Set Camera Gain", "设置相机增益", "raysight.exe --set-camera-gain --ip 192.168.x.x --gain 5"},
    {"Get Camera Gain", "获取相机增益", "raysight.exe --get-camera-gain --ip 192.168.x.x"},
    {"Get Frame test", "获取相机的一帧图像亮度图、深度图、点云以及条纹图",
     "raysight.exe --get-frame-test --ip 192.168.x.x --path ./frame_test"},
    {"Set HDR Param",
     "设置激光的动态曝光亮度参数（运行得到默认的文件：hdr_params.xml；修改文件：hdr_params.xml；"
     "亮度：0-1023，组数：2-5，目前不支持曝光时间设置，曝光时间统一为“Set Camera Exposure "
     "Param”所指定；要求：1.HDR最后一组的亮度应为1023最亮；2.HDR的亮度应为递增）",
     "raysight.exe --set-hdr-param --ip 192.168.x.x --path ./hdr_params.xml"},
    {"Get Frame 01 HDR", "获取一帧的亮度数据",
     "raysight.exe --get-frame-01-hdr --ip 192.168.x.x --path ./frame_01_hdr"},
    {"Set Camera Gamma", "设置相机Gamma矫正",
     "raysight.exe --set-camera-gamma --ip 192.168.x.x --gamma 0.5"},
    {"Get Camera Gamma", "获取相机Gamma矫正", "raysight.exe --get-camera-gamma --ip 192.168.x.x"},
    {"Get Frame 03", "获取一帧彩色点云",
     "raysight.exe --get-frame-03 --ip 192.168.x.x --path ./frame_03"},
    {"Get Frame 04", "获取一帧彩色点云（基于RGB相机坐标系）",
     "raysight.exe --get-frame-04 --ip 192.168.x.x --path ./frame_04"},
    {"Get Frame 04 hdr", "获取一帧彩色点云HDR（基于RGB相机坐标系）",
     "raysight.exe --get-frame-04-hdr --ip 192.168.x.x --path ./frame_04_hdr"},
    {"Get Repetition Frame 01", "获取一帧重复曝光数据",
     "raysight.exe --get-repetition-frame-01 --count 6 --ip 192.168.x.x --path "
     "./frame01_repetition"},
    {"Get Repetition Frame 04", "获取一帧彩色模式的重复曝光数据",
     "raysight.exe --get-repetition-frame-04 --count 6 --ip 192.168.x.x --path "
     "./frame04_repetition"},
};

}  // namespace

std::string usageText() {
  std::string text = "\n_VERSION_\n\nExamples:\n\n";
  int number = 1;
  for (const Example& example : kExamples) {
    // Each entry takes two lines and a blank one: the first begins "1.Get Frame 01: " with its
    // description, followed by the command line. There is no space after the number's dot, and the
    // tests compare this text exactly.
    text += std::to_string(number++) + "." + example.title + ": " + example.description + "\n" +
            example.commandLine + "\n\n";
  }
  return text;
}

void printUsage() {
  pavex::tools::printUser(std::cout, usageText());
  // Pushes the text out at once, so it does not depend on a later flush by the caller.
  std::cout << std::flush;
}

}  // namespace raysight
