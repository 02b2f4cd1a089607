// pavex.Stream and pavex.CameraGroup: frames as they come, and several cameras at once. Waiting
// for frames, stopping and capturing run without the GIL; callbacks take it on the stream's
// thread.
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "binding_types.h"
#include "pavex/stream.hpp"

namespace py = pybind11;

namespace pavex::python {
namespace {

// How often a waiting iteration looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{100};

// A stream and the Python camera it captures from, which must outlive it.
struct PyStream {
  // Null until Camera.stream has built the stream, and for good if that construction throws.
  // Methods that need a stream go through get(); stopping and `running` test the pointer
  // themselves.
  std::unique_ptr<pavex::Stream> stream;
  // Destroyed after the destructor's body, so the stream is gone by then and the GIL is held
  // again, as dropping a Python reference requires.
  py::object camera;

  ~PyStream() {
    // Stopping waits for the stream's threads, whose callbacks may wait for the GIL.
    py::gil_scoped_release release;
    // Reset here rather than left to the member's own destruction, which would run after `release`
    // had taken the GIL back and could deadlock with a callback waiting for it.
    stream.reset();
  }

  pavex::Stream& get() {
    if (!stream) throw pavex::Error(pavex::kNotConnected, "the stream was closed");
    return *stream;
  }
};

// Turns Python's optional seconds into whole milliseconds, cutting off the rest: 1.2345 becomes
// 1234 ms and 0.0005 becomes 0, a look without waiting. NaN, infinities, negative values and more
// than a day are refused before the cast, which would be undefined for values that do not fit.
std::chrono::milliseconds timeoutFrom(const std::optional<double>& seconds) {
  // A year stands for "no limit". The largest milliseconds value would not do, since nextFrame
  // adds the result to the clock's current time and that sum could overflow.
  if (!seconds) return std::chrono::hours(24 * 365);
  if (!std::isfinite(*seconds) || *seconds < 0 || *seconds > 86400.0) {
    throw pavex::Error(pavex::kOutOfRange, "a timeout of " + std::to_string(*seconds) + " s");
  }
  return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
}

// The next frame within `timeout`, looking for Ctrl-C while it waits; None when none came in
// time or the stream has ended.
py::object nextFrame(PyStream& self, std::chrono::milliseconds timeout) {
  pavex::Stream& stream = self.get();
  // A fixed deadline, so that the short waits below add up to `timeout` instead of each starting
  // it anew.
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    // At most one poll interval and never negative. With a timeout of 250 ms the waits are about
    // 100, 100 and 50 ms; with 0 the queue is still looked at once.
    const auto wait = std::max(std::chrono::milliseconds(0), std::min(left, kSignalPoll));
    std::optional<pavex::Frame> frame;
    bool running = true;
    {
      // Other Python threads, and the stream's own callbacks, can run during the wait. The scope
      // ends before anything below touches Python objects.
      py::gil_scoped_release release;
      frame = stream.next(wait);
      // Asked only when no frame came, so frames still queued after a stop are handed out before
      // the end is reported.
      if (!frame) running = stream.running();
    }
    // Returned before the signal check, so a frame already taken from the queue is not lost to a
    // Ctrl-C; the signal stays pending for the interpreter.
    if (frame) return py::cast(std::make_shared<pavex::Frame>(std::move(*frame)));
    // Python only notes a signal when it arrives; this call runs its handler. Nonzero means the
    // handler raised, and error_already_set carries that exception to the caller.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    // `left` was measured before the wait, so `left <= wait` means that this wait already used up
    // the remaining time.
    if (!running || left <= wait) return py::none();
  }
}

// Builds the C++ options from the Python arguments. It must run with the GIL held, because it
// tests and copies Python objects; the callbacks it stores take the GIL themselves.
pavex::StreamOptions streamOptions(std::size_t queue, const std::string& policy, int exposures,
                                   std::uint64_t frameLimit, py::object onFrame,
                                   py::object onState) {
  pavex::StreamOptions options;
  options.queueSize = queue;
  options.policy = pavex::parseDropPolicy(policy);
  options.exposures = exposures;
  options.frameLimit = frameLimit;
  if (!onFrame.is_none()) {
    // Copies of the callback share this one pointer, so copying or moving the options touches no
    // Python reference count. The last copy may go while the GIL is released, as in ~PyStream,
    // hence the GilHeld deleter instead of a plain delete.
    std::shared_ptr<py::object> held(new py::object(onFrame), GilHeld{});
    // The frame is only borrowed for the call, while Python may keep what it is given, so the
    // callable receives a copy with shared ownership.
    options.onFrame = [held](const pavex::Frame& frame) {
      py::gil_scoped_acquire acquire;
      try {
        (*held)(std::make_shared<pavex::Frame>(frame));
      } catch (py::error_already_set& error) {
        // A Python exception must not escape into the stream's thread. It is reported through
        // sys.unraisablehook and the callback returns normally.
        error.discard_as_unraisable("pavex.Stream on_frame");
      }
    };
  }
  if (!onState.is_none()) {
    // Held in the same way as on_frame. The callable gets the state as text, the same text that
    // the `state` property gives.
    std::shared_ptr<py::object> held(new py::object(onState), GilHeld{});
    options.onState = [held](pavex::StreamState state) {
      py::gil_scoped_acquire acquire;
      try {
        (*held)(pavex::toString(state));
      } catch (py::error_already_set& error) {
        error.discard_as_unraisable("pavex.Stream on_state");
      }
    };
  }
  return options;
}

// A group is destroyed without the GIL: it closes its cameras.
struct GroupDeleter {
  void operator()(pavex::CameraGroup* group) const {
    // Python drops the holder with the GIL held; it is given up just for the delete and taken back
    // on return.
    py::gil_scoped_release release;
    delete group;
  }
};

}  // namespace

// Camera must already be bound in `m`: its attribute is read below to add the `stream` method, and
// pybind11 throws if it is missing.
void bindStream(py::module_& m) {
  // Stream.stats returns these counts by value, so an object once obtained does not change; read
  // the property again for newer numbers.
  py::class_<pavex::StreamStats>(m, "StreamStats",
                                 "Counts of a stream since it started; once it has stopped,\n"
                                 "captured == delivered + dropped + queued.")
      .def_readonly("captured", &pavex::StreamStats::captured, "Frames received from the camera.")
      .def_readonly("delivered", &pavex::StreamStats::delivered,
                    "Frames handed to on_frame or returned by next() and iteration.")
      .def_readonly("dropped", &pavex::StreamStats::dropped,
                    "Frames discarded by the policy, or in flight when the stream stopped.")
      .def_readonly("failed", &pavex::StreamStats::failed, "Captures that brought no frame.")
      .def_readonly("queued", &pavex::StreamStats::queued, "Frames waiting in the queue now.")
      .def("__repr__", [](const pavex::StreamStats& stats) {
        return "StreamStats(captured=" + std::to_string(stats.captured) +
               ", delivered=" + std::to_string(stats.delivered) +
               ", dropped=" + std::to_string(stats.dropped) +
               ", failed=" + std::to_string(stats.failed) +
               ", queued=" + std::to_string(stats.queued) + ")";
      });

  // No constructor is bound, so Python code gets a Stream only from Camera.stream, which also ties
  // it to its camera.
  py::class_<PyStream>(
      m, "Stream",
      "Frames captured continuously from a camera (made by Camera.stream). Iterate over it or\n"
      "call next(); use it as a context manager so that it stops on exit, leaving the camera\n"
      "usable. The next frame is received while the one before is post-processed.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](PyStream& self, py::object, py::object, py::object) {
            py::gil_scoped_release release;
            // The stream is stopped but not destroyed, so its queued frames, state and counts can
            // still be read after the with block.
            if (self.stream) self.stream->stop();
            // False lets an exception raised inside the with block propagate.
            return false;
          },
          "Stops the stream.")
      .def("__iter__", [](py::object self) { return self; })
      .def(
          "__next__",
          [](PyStream& self) {
            // No timeout is passed, so None here stands for the end of the stream, and Ctrl-C is
            // still noticed between the short waits.
            py::object frame = nextFrame(self, timeoutFrom(std::nullopt));
            if (frame.is_none()) throw py::stop_iteration();
            return frame;
          },
          "The next frame; the iteration ends when the stream has stopped and its queue is\n"
          "empty. A camera lost without reconnection raises pavex.Error.")
      .def(
          "next",
          [](PyStream& self, std::optional<double> timeout) {
            return nextFrame(self, timeoutFrom(timeout));
          },
          py::arg("timeout") = py::none(),
          "The oldest queued frame, waiting up to `timeout` seconds (None: until one comes or\n"
          "the stream ends); None when none came. Raises pavex.Error once when the stream\n"
          "ended because its camera was lost.")
      .def(
          "stop",
          [](PyStream& self) {
            // Released for the same reason as in the destructor: stopping waits for threads that
            // may be inside a callback. Without a stream this does nothing, whereas next() throws
            // through get().
            py::gil_scoped_release release;
            if (self.stream) self.stream->stop();
          },
          "Stops capturing; frames already queued can still be read.")
      .def_property_readonly(
          "running", [](PyStream& self) { return self.stream && self.stream->running(); },
          "True while the stream captures.")
      .def_property_readonly(
          "state", [](PyStream& self) { return pavex::toString(self.get().state()); },
          "\"streaming\", \"camera lost\", \"resumed\" or \"stopped\".")
      .def_property_readonly(
          "stats", [](PyStream& self) { return self.get().stats(); },
          "The stream's counts (StreamStats).");

  py::object cameraClass = m.attr("Camera");
  // Attached to the finished class from here, so is_method has to be given by hand for `self` to
  // be passed. The camera is taken as a Python object, not as a C++ reference, so that the stream
  // can hold a reference to it.
  cameraClass.attr("stream") = py::cpp_function(
      [](py::object cameraObject, std::size_t queue, const std::string& policy, int exposures,
         std::uint64_t frameLimit, py::object onFrame, py::object onState) {
        pavex::Camera& camera = cameraObject.cast<pavex::Camera&>();
        auto result = std::make_unique<PyStream>();
        // Taken before the stream exists, so the camera is referenced for the stream's whole life.
        // If the construction below throws, PyStream is destroyed with a null stream, which its
        // destructor accepts.
        result->camera = cameraObject;
        pavex::StreamOptions options =
            streamOptions(queue, policy, exposures, frameLimit, onFrame, onState);
        {
          // The options are complete by now, so no Python object is touched here, and a callback
          // that comes early can take the GIL.
          py::gil_scoped_release release;
          result->stream = std::make_unique<pavex::Stream>(camera, std::move(options));
        }
        return result;
      },
      py::name("stream"), py::is_method(cameraClass), py::arg("queue") = 4,
      py::arg("policy") = "latest", py::arg("exposures") = 1, py::arg("frame_limit") = 0,
      py::arg("on_frame") = py::none(), py::arg("on_state") = py::none(),
      "Starts a stream in the current capture mode. queue: frames kept for a slower consumer;\n"
      "policy when it is full: \"all\" (the capture waits, nothing dropped), \"latest\" (the\n"
      "oldest queued frame is dropped) or \"oldest\" (the new frame is dropped). frame_limit:\n"
      "stop after that many frames (0: never). on_frame(frame), when given, hears every frame\n"
      "on the stream's thread instead of the queue; on_state(state) hears its changes.");

  py::class_<pavex::FrameSet>(m, "FrameSet",
                              "One frame per camera of a group, in the group's order.")
      .def_property_readonly(
          "frames",
          [](const pavex::FrameSet& set) {
            // A new list with new Frame copies on each read, independent of the set's lifetime.
            // Code that uses the frames repeatedly should keep the list.
            py::list frames;
            for (const std::optional<pavex::Frame>& frame : set.frames) {
              if (frame) {
                frames.append(py::cast(std::make_shared<pavex::Frame>(*frame)));
              } else {
                // None keeps the positions aligned with the cameras: if the second of three fails,
                // the list is [Frame, None, Frame].
                frames.append(py::none());
              }
            }
            return frames;
          },
          "A Frame per camera, None where that camera brought none.")
      .def_readonly("errors", &pavex::FrameSet::errors,
                    "Per camera: '' when its frame came, else what failed.")
      .def_property_readonly("complete", &pavex::FrameSet::complete,
                             "True when every camera brought its frame.")
      .def_property_readonly("missing", &pavex::FrameSet::missing,
                             "Positions of the cameras that brought no frame.")
      .def_readonly("request_spread_ns", &pavex::FrameSet::requestSpreadNs,
                    "Latest minus earliest request time of the frames that came.")
      .def_readonly("receive_spread_ns", &pavex::FrameSet::receiveSpreadNs,
                    "Latest minus earliest receive time of the frames that came.");

  py::class_<pavex::CameraGroup, std::unique_ptr<pavex::CameraGroup, GroupDeleter>>(
      m, "CameraGroup",
      "Several cameras captured together: the requests leave as close together as the host\n"
      "allows. CameraGroup([ip, ...]) opens them all and raises pavex.Error naming the first\n"
      "that cannot be opened.")
      .def(py::init([](const std::vector<std::string>& ips) {
             // pybind11 has already converted the addresses to C++ strings, so opening the cameras
             // needs no Python object.
             py::gil_scoped_release release;
             return std::unique_ptr<pavex::CameraGroup, GroupDeleter>(new pavex::CameraGroup(ips));
           }),
           py::arg("ips"))
      .def("__len__", &pavex::CameraGroup::size)
      .def(
          "capture",
          [](pavex::CameraGroup& group, int exposures) {
            // The FrameSet is returned as a C++ value and converted after this scope ends, with
            // the GIL held again.
            py::gil_scoped_release release;
            return group.capture(exposures);
          },
          py::arg("exposures") = 1,
          "One frame from every camera (FrameSet); a camera that fails leaves its place empty\n"
          "and names what failed, without holding up the others.")
      .def(
          "camera",
          [](pavex::CameraGroup& group, std::size_t index) -> pavex::Camera& {
            // Returned by reference, not copied. reference_internal keeps the group alive as long
            // as the Python camera object, and so also while a stream started from that camera
            // holds it.
            return group.camera(index);
          },
          py::arg("index"), py::return_value_policy::reference_internal,
          "The group's camera at `index`, for its settings.");
}

}  // namespace pavex::python
