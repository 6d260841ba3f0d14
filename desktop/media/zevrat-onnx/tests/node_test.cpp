// ONNX's own conformance cases for every operator the interpreter
// implements (from the Debian package libonnx-testdata), and cases of ours
// for the element types those leave out.

#include "node_cases.hpp"

#include <zevrat/onnx/session.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace zevrat::onnx::testing {

namespace {

    // Reads prefix_0.pb, prefix_1.pb and so on up to the first number without a file, so with 0, 1
    // and 3 present only two are read. A missing folder therefore gives an empty list and no
    // error. `names` may be null when the caller pairs the tensors by position.
    Result<std::vector<Tensor>> read_tensors(
        std::filesystem::path const& folder, std::string_view prefix, std::vector<std::string>* names)
    {
        std::vector<Tensor> tensors;
        for (int i = 0;; ++i) {
            auto const path = folder / fmt::format("{}_{}.pb", prefix, i);
            if (!std::filesystem::exists(path))
                break;
            // A file that exists but cannot be read fails the whole list, so that a damaged case
            // is not run with fewer tensors.
            ZV_TRY(auto file, read_tensor_file(path));
            // Added in the same round as the tensor, so that names[i] belongs to tensors[i].
            if (names)
                names->push_back(file.name);
            tensors.push_back(std::move(file.tensor));
        }
        return tensors;
    }

    // Describes the first element that differs, or returns an empty string when none does. The
    // caller must have found type and shape equal already: the loop runs over `want` and uses the
    // same index in `got`. Two empty tensors match without a comparison.
    template<typename T> std::string compare_values(Tensor const& got, Tensor const& want)
    {
        auto const g = got.values<T>();
        auto const w = want.values<T>();
        for (std::size_t i = 0; i < w.size(); ++i) {
            bool same;
            // The two tolerances add up. For an expected 100 the margin is about 0.01, so 100.005
            // passes and 100.02 does not; for an expected 0 only the absolute 1e-6 is left. The
            // NaN test has to be separate, because a comparison with NaN is false: two NaNs would
            // otherwise differ, while a single one rightly fails the second test.
            if constexpr (std::is_same_v<T, float>)
                same = (std::isnan(g[i]) && std::isnan(w[i]))
                    || std::fabs(g[i] - w[i]) <= 1e-6f + 1e-4f * std::fabs(w[i]);
            else
                same = g[i] == w[i];
            if (!same)
                return fmt::format("element {} is {}, expected {}", i, g[i], w[i]);
        }
        return {};
    }

}

// Both statics are set up by the first call, and later calls reuse the folder and the outcome
// without starting Python again. The failure is reported on each call, though, so every test that
// needs the models fails and not just the first one to ask.
std::filesystem::path generated_models()
{
    // Declared before `written`, whose initializer passes this path to the script. Being static,
    // it lasts beyond the test that first asked for it, and the lambda can use it without a
    // capture.
    static test_support::TempDir folder("zevrat-onnx-models");
    static bool const written = [] {
        // The system interpreter comes first because the Debian packages named in the message
        // below install their modules for it; the python3 found through PATH may be another one
        // without them.
        for (char const* python : { "/usr/bin/python3", "python3" }) {
            // Only the exit status matters here, so the output is thrown away: an interpreter that
            // is absent or lacks either module gives a nonzero status and the next one is tried.
            std::string const probe = std::string(python) + " -c 'import onnx, numpy' >/dev/null 2>&1";
            // The first interpreter that passes the probe decides the result. If the script then
            // fails under it, the other one is not tried, since the fault is no longer a missing
            // module.
            if (std::system(probe.c_str()) == 0)
                return std::system(
                           fmt::format("{} {} {}", python, ZEVRAT_ONNX_TEST_MODELS, folder.path().string()).c_str())
                    == 0;
        }
        return false;
    }();
    if (!written) {
        // ADD_FAILURE records the failure and carries on, which works in a function that returns a
        // value; the ASSERT macros need one returning void. The caller therefore has to stop by
        // itself on the empty path.
        ADD_FAILURE()
            << "cannot write the test models: they need a Python 3 with ONNX and NumPy (Debian packages python3-onnx, "
               "python3-numpy)";
        return {};
    }
    return folder.path();
}

// Loads the model, reads the tensors, runs the session and compares, in that order, and turns the
// first problem into text. The tests compare that text with an empty string, so a failure prints
// its own reason.
std::string run_node_case(std::filesystem::path const& case_folder)
{
    auto session = Session::create(case_folder / "model.onnx");
    if (!session)
        return session.error().to_string();
    // Only the first data set of a case is used, even if its folder holds more.
    auto const data = case_folder / "test_data_set_0";
    std::vector<std::string> names;
    auto inputs = read_tensors(data, "input", &names);
    // Without names, because outputs are matched by position below.
    auto expected = read_tensors(data, "output", nullptr);
    // Reached when a file is there but unreadable. A case without any output files passes this
    // point with an empty list and is left to the count check after the run.
    if (!inputs || !expected)
        return "cannot read the case's tensors";
    // The files name their inputs; where one does not, it is the model's input of its position.
    std::vector<NamedTensor> named;
    // Input 1 without a name in its file gets the name of the model's second input. A tensor
    // beyond the model's inputs has no such name to take and is passed on with its empty one.
    for (std::size_t i = 0; i < inputs->size(); ++i) {
        if (names[i].empty() && i < session->inputs().size())
            names[i] = session->inputs()[i].name;
        named.push_back({ names[i], (*inputs)[i] });
    }
    auto outputs = session->run(named);
    if (!outputs)
        return outputs.error().to_string();
    // Has to come before the loop, which indexes both lists by the position in `expected`. It also
    // catches a surplus output, which the loop would not visit.
    if (outputs->size() != expected->size())
        return fmt::format("{} outputs, expected {}", outputs->size(), expected->size());
    for (std::size_t i = 0; i < expected->size(); ++i) {
        auto const& got = (*outputs)[i];
        auto const& want = (*expected)[i];
        std::string difference;
        // The order of these tests matters. The type comes first, because the value comparison
        // reads both tensors as the type of `got`; the shape comes next, because equal shapes give
        // both the same number of elements. With {2, 3} against {3, 2} the values could all agree,
        // and the shape test alone tells them apart.
        if (got.type() != want.type())
            difference = fmt::format(
                "a {} tensor, expected {}", element_type_name(got.type()), element_type_name(want.type()));
        else if (got.shape() != want.shape())
            difference = fmt::format("shape {}, expected {}", shape_text(got.shape()), shape_text(want.shape()));
        else if (got.type() == ElementType::Float)
            difference = compare_values<float>(got, want);
        else if (got.type() == ElementType::Int64)
            difference = compare_values<std::int64_t>(got, want);
        else if (got.type() == ElementType::Int32)
            difference = compare_values<std::int32_t>(got, want);
        else
            difference = compare_values<bool>(got, want);
        // Stops at the first output that differs; `i` is also the number in the name of its
        // output_N.pb file.
        if (!difference.empty())
            return fmt::format("output {}: {}", i, difference);
    }
    return {};
}

namespace {

    // One row of the tables below. Both views point at string literals, so they stay valid for the
    // whole run.
    struct NodeCase {
        // Plays no part in running the case. It only feeds the coverage test at the end, so it
        // must be spelled exactly as supported_operators() reports the operator.
        std::string_view op_type;
        // The folder of the case, below node_cases_folder or the generated models depending on the
        // table.
        std::string_view name;
    };

    // Every case of the ONNX test data whose operators and element types the
    // interpreter implements; those of other element types (double, half,
    // strings, unsigned integers) and of sequences and optionals are left out.
    constexpr NodeCase node_cases[] = {
        { "Add", "test_add" },
        { "Add", "test_add_bcast" },
        { "Concat", "test_concat_1d_axis_0" },
        { "Concat", "test_concat_1d_axis_negative_1" },
        { "Concat", "test_concat_2d_axis_0" },
        { "Concat", "test_concat_2d_axis_1" },
        { "Concat", "test_concat_2d_axis_negative_1" },
        { "Concat", "test_concat_2d_axis_negative_2" },
        { "Concat", "test_concat_3d_axis_0" },
        { "Concat", "test_concat_3d_axis_1" },
        { "Concat", "test_concat_3d_axis_2" },
        { "Concat", "test_concat_3d_axis_negative_1" },
        { "Concat", "test_concat_3d_axis_negative_2" },
        { "Concat", "test_concat_3d_axis_negative_3" },
        { "ConstantOfShape", "test_constantofshape_float_ones" },
        { "ConstantOfShape", "test_constantofshape_int_shape_zero" },
        { "ConstantOfShape", "test_constantofshape_int_zeros" },
        { "Conv", "test_basic_conv_with_padding" },
        { "Conv", "test_basic_conv_without_padding" },
        { "Conv", "test_conv_with_autopad_same" },
        { "Conv", "test_conv_with_strides_and_asymmetric_padding" },
        { "Conv", "test_conv_with_strides_no_padding" },
        { "Conv", "test_conv_with_strides_padding" },
        { "ConvTranspose", "test_convtranspose" },
        { "ConvTranspose", "test_convtranspose_1d" },
        { "ConvTranspose", "test_convtranspose_autopad_same" },
        { "ConvTranspose", "test_convtranspose_dilations" },
        { "ConvTranspose", "test_convtranspose_kernel_shape" },
        { "ConvTranspose", "test_convtranspose_output_shape" },
        { "ConvTranspose", "test_convtranspose_pad" },
        { "ConvTranspose", "test_convtranspose_pads" },
        { "ConvTranspose", "test_convtranspose_with_kernel" },
        { "Equal", "test_equal" },
        { "Equal", "test_equal_bcast" },
        { "Gather", "test_gather_0" },
        { "Gather", "test_gather_1" },
        { "Gather", "test_gather_2d_indices" },
        { "Gather", "test_gather_negative_indices" },
        { "GRU", "test_gru_batchwise" },
        { "GRU", "test_gru_defaults" },
        { "GRU", "test_gru_seq_length" },
        { "GRU", "test_gru_with_initial_bias" },
        { "Identity", "test_identity" },
        { "If", "test_if" },
        { "Log", "test_log" },
        { "Log", "test_log_example" },
        { "LSTM", "test_lstm_batchwise" },
        { "LSTM", "test_lstm_defaults" },
        { "LSTM", "test_lstm_with_initial_bias" },
        { "LSTM", "test_lstm_with_peepholes" },
        { "MatMul", "test_matmul_2d" },
        { "MatMul", "test_matmul_3d" },
        { "MatMul", "test_matmul_4d" },
        { "Mul", "test_mul" },
        { "Mul", "test_mul_bcast" },
        { "Mul", "test_mul_example" },
        { "Neg", "test_neg" },
        { "Neg", "test_neg_example" },
        { "Pad", "test_constant_pad" },
        { "Pad", "test_edge_pad" },
        { "Pad", "test_reflect_pad" },
        { "Pow", "test_pow" },
        { "Pow", "test_pow_bcast_array" },
        { "Pow", "test_pow_bcast_scalar" },
        { "Pow", "test_pow_example" },
        { "Pow", "test_pow_types_float" },
        { "Pow", "test_pow_types_float32_int32" },
        { "Pow", "test_pow_types_float32_int64" },
        { "Pow", "test_pow_types_int" },
        { "Pow", "test_pow_types_int32_float32" },
        { "Pow", "test_pow_types_int32_int32" },
        { "Pow", "test_pow_types_int64_float32" },
        { "Pow", "test_pow_types_int64_int64" },
        { "ReduceMean", "test_reduce_mean_default_axes_keepdims_example" },
        { "ReduceMean", "test_reduce_mean_default_axes_keepdims_random" },
        { "ReduceMean", "test_reduce_mean_do_not_keepdims_example" },
        { "ReduceMean", "test_reduce_mean_do_not_keepdims_random" },
        { "ReduceMean", "test_reduce_mean_keepdims_example" },
        { "ReduceMean", "test_reduce_mean_keepdims_random" },
        { "ReduceMean", "test_reduce_mean_negative_axes_keepdims_example" },
        { "ReduceMean", "test_reduce_mean_negative_axes_keepdims_random" },
        { "ReduceMax", "test_reduce_max_default_axes_keepdim_example" },
        { "ReduceMax", "test_reduce_max_default_axes_keepdims_random" },
        { "ReduceMax", "test_reduce_max_do_not_keepdims_example" },
        { "ReduceMax", "test_reduce_max_do_not_keepdims_random" },
        { "ReduceMax", "test_reduce_max_keepdims_example" },
        { "ReduceMax", "test_reduce_max_keepdims_random" },
        { "ReduceMax", "test_reduce_max_negative_axes_keepdims_example" },
        { "ReduceMax", "test_reduce_max_negative_axes_keepdims_random" },
        { "ReduceSum", "test_reduce_sum_default_axes_keepdims_example" },
        { "ReduceSum", "test_reduce_sum_default_axes_keepdims_random" },
        { "ReduceSum", "test_reduce_sum_do_not_keepdims_example" },
        { "ReduceSum", "test_reduce_sum_do_not_keepdims_random" },
        { "ReduceSum", "test_reduce_sum_empty_axes_input_noop_example" },
        { "ReduceSum", "test_reduce_sum_empty_axes_input_noop_random" },
        { "ReduceSum", "test_reduce_sum_keepdims_example" },
        { "ReduceSum", "test_reduce_sum_keepdims_random" },
        { "ReduceSum", "test_reduce_sum_negative_axes_keepdims_example" },
        { "ReduceSum", "test_reduce_sum_negative_axes_keepdims_random" },
        { "Relu", "test_relu" },
        { "Reshape", "test_reshape_allowzero_reordered" },
        { "Reshape", "test_reshape_extended_dims" },
        { "Reshape", "test_reshape_negative_dim" },
        { "Reshape", "test_reshape_negative_extended_dims" },
        { "Reshape", "test_reshape_one_dim" },
        { "Reshape", "test_reshape_reduced_dims" },
        { "Reshape", "test_reshape_reordered_all_dims" },
        { "Reshape", "test_reshape_reordered_last_dims" },
        { "Reshape", "test_reshape_zero_and_negative_dim" },
        { "Reshape", "test_reshape_zero_dim" },
        { "Shape", "test_shape" },
        { "Shape", "test_shape_clip_end" },
        { "Shape", "test_shape_clip_start" },
        { "Shape", "test_shape_end_1" },
        { "Shape", "test_shape_end_negative_1" },
        { "Shape", "test_shape_example" },
        { "Shape", "test_shape_start_1" },
        { "Shape", "test_shape_start_1_end_2" },
        { "Shape", "test_shape_start_1_end_negative_1" },
        { "Shape", "test_shape_start_negative_1" },
        { "Sigmoid", "test_sigmoid" },
        { "Sigmoid", "test_sigmoid_example" },
        { "Slice", "test_slice" },
        { "Slice", "test_slice_default_axes" },
        { "Slice", "test_slice_default_steps" },
        { "Slice", "test_slice_end_out_of_bounds" },
        { "Slice", "test_slice_neg" },
        { "Slice", "test_slice_neg_steps" },
        { "Slice", "test_slice_negative_axes" },
        { "Slice", "test_slice_start_out_of_bounds" },
        { "Sqrt", "test_sqrt" },
        { "Sqrt", "test_sqrt_example" },
        { "Tanh", "test_tanh" },
        { "Tanh", "test_tanh_example" },
        { "Squeeze", "test_squeeze" },
        { "Squeeze", "test_squeeze_negative_axes" },
        { "Transpose", "test_transpose_all_permutations_0" },
        { "Transpose", "test_transpose_all_permutations_1" },
        { "Transpose", "test_transpose_all_permutations_2" },
        { "Transpose", "test_transpose_all_permutations_3" },
        { "Transpose", "test_transpose_all_permutations_4" },
        { "Transpose", "test_transpose_all_permutations_5" },
        { "Transpose", "test_transpose_default" },
        { "Unsqueeze", "test_unsqueeze_axis_0" },
        { "Unsqueeze", "test_unsqueeze_axis_1" },
        { "Unsqueeze", "test_unsqueeze_axis_2" },
        { "Unsqueeze", "test_unsqueeze_axis_3" },
        { "Unsqueeze", "test_unsqueeze_negative_axes" },
        { "Unsqueeze", "test_unsqueeze_three_axes" },
        { "Unsqueeze", "test_unsqueeze_two_axes" },
        { "Unsqueeze", "test_unsqueeze_unsorted_axes" },
    };

    // Ours, written by tests/test_models.py: the element types above that
    // the ONNX data has no case of, and weights held as constants of the
    // graph, wide enough for the kernels to pack them (the ONNX data's GRUs
    // are too narrow and take their weights as inputs).
    constexpr NodeCase our_cases[] = {
        { "Cast", "cast_bool_to_float" },
        { "Cast", "cast_bool_to_int64" },
        { "Cast", "cast_float_to_bool" },
        { "Cast", "cast_float_to_int64" },
        { "Cast", "cast_int64_to_bool" },
        { "Cast", "cast_int64_to_float" },
        { "Equal", "equal_int64_bcast" },
        { "Equal", "equal_int64_scalar" },
        { "GRU", "gru_packed_reset_after" },
        { "GRU", "gru_packed_reset_before" },
        { "MatMul", "matmul_packed_row" },
        { "MatMul", "matmul_packed_rows" },
        { "MatMul", "matmul_packed_many_rows" },
        { "Transpose", "transpose_turned_matrix" },
    };

    TEST(OnnxNodeCases, EveryCaseOfTheOnnxTestDataPasses)
    {
        // Ends the test here when the data is not installed, with one message that says what to
        // install; otherwise each case would fail on its own with a load error.
        ASSERT_TRUE(std::filesystem::is_directory(node_cases_folder))
            << node_cases_folder << " is missing: install libonnx-testdata (tools/install-deps.sh)";
        for (auto const& c : node_cases) {
            // Every case fails at the same source line, so the trace is what tells which one it
            // was.
            SCOPED_TRACE(c.name);
            // EXPECT and not ASSERT, so that one failing case does not hide the results of those
            // after it.
            EXPECT_EQ(run_node_case(node_cases_folder / c.name), "");
        }
    }

    TEST(OnnxNodeCases, OurCasesOfOtherElementTypesAndConstantWeightsPass)
    {
        auto const folder = generated_models();
        // generated_models has already recorded the reason. Going on would join an empty path with
        // the case name, which gives a path relative to the working directory.
        ASSERT_FALSE(folder.empty());
        for (auto const& c : our_cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run_node_case(folder / c.name), "");
        }
    }

    // An operator added to the interpreter without a conformance case here
    // fails this, and so does a case left for an operator it no longer has.
    TEST(OnnxNodeCases, EverySupportedOperatorHasACase)
    {
        // No row of either table names Constant as its operator, so it is entered by hand; without
        // it the sets below would differ.
        std::set<std::string_view> covered { "Constant" }; // Inside the branches of test_if.
        for (auto const& c : node_cases)
            covered.insert(c.op_type);
        // Both tables count, and an operator found in both, such as Equal or MatMul, is held once
        // by the set.
        for (auto const& c : our_cases)
            covered.insert(c.op_type);
        auto const supported = supported_operators();
        // Comparing whole sets checks both directions at once, and on a mismatch the test output
        // shows the two sets. The order in which operators are reported does not matter, because
        // both sides are sorted.
        EXPECT_EQ(covered, std::set<std::string_view>(supported.begin(), supported.end()));
    }

}

}
