// How an application uses the camera library: read a camera address and a hand-eye pose
// from a text file, connect, convert the pose between the gray and the colour camera's
// coordinate systems and print the result.
#include <iostream>
#include <opencv2/core.hpp>

#include "eye_hand_info.h"
#include "pavex/pcamera.h"
#include "pavex/tools/user_text.h"

namespace {

using pavex::tools::printUser;

struct Pose {
  float rotation[9] = {};
  float translation[3] = {};
};

// The rotation is the upper-left 3x3 of the matrix and the translation its fourth column;
// the bottom row is not used.
Pose poseFromMatrix(const cv::Mat& matrix) {
  Pose pose;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose.rotation[r * 3 + c] = matrix.at<float>(r, c);
    pose.translation[r] = matrix.at<float>(r, 3);
  }
  return pose;
}

void printPose(std::ostream& out, const Pose& pose) {
  for (int r = 0; r < 3; ++r) {
    out << pose.rotation[r * 3] << " " << pose.rotation[r * 3 + 1] << " "
        << pose.rotation[r * 3 + 2] << " " << pose.translation[r] << "\n";
  }
  out << 0 << " " << 0 << " " << 0 << " " << 1 << std::endl;
}

int printUsage() {
  printUser(std::cout, "请按照以下格式运行：程序名 eye_hand_info.txt");
  std::cout << std::endl;
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  pavex::tools::useUserLocale();

  pavex::example::EyeHandInfo info;
  if (argc != 2 || !pavex::example::readEyeHandInfo(argv[1], info, std::cout, std::cerr)) {
    return printUsage();
  }

  PAVEX::PCamera* camera = createPCamera();
  if (camera->connect(info.ip.c_str()) < 0) {
    // The conversion still runs, on whatever calibration the camera object holds.
    printUser(std::cout, "相机连接失败，请确认相机未被占用，或请确认ip是否正确：");
    std::cout << info.ip << std::endl;
  }

  printUser(std::cout, "输入的T为：");
  std::cout << info.pose << std::endl;

  const Pose input = poseFromMatrix(info.pose);
  Pose output;
  if (info.grayToRgb) {
    printUser(std::cout, "将黑白相机坐标系转换到彩色相机坐标系");
    std::cout << std::endl;
    camera->transformPoseGrayToRGB(input.rotation, input.translation, output.rotation,
                                   output.translation);
  } else {
    printUser(std::cout, "将彩色相机坐标系转换到黑白相机坐标系");
    std::cout << std::endl;
    camera->transformPoseRGBToGray(input.rotation, input.translation, output.rotation,
                                   output.translation);
  }

  camera->disconnect(info.ip.c_str());

  printUser(std::cout, "转换结果\n");
  printPose(std::cout, output);

  destroyPCamera(camera);
  return 0;
}
