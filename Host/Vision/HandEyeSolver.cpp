#include "Vision/HandEyeSolver.h"

#include "Core/RigidTransform.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Vantorel::HandEye
{
	namespace
	{
		using Utils::makeUnexpected;
		using Matrix12d = Eigen::Matrix<double, 12, 12>;
		using Vector12d = Eigen::Matrix<double, 12, 1>;
		using Matrix6x12d = Eigen::Matrix<double, 6, 12>;
		using Vector6d = Eigen::Matrix<double, 6, 1>;

		constexpr double kPi = 3.14159265358979323846;
		constexpr double kDegPerRad = 180.0 / kPi;
		/// Motions near a half turn have rotation vectors of ambiguous sign, so the rotation
		/// fit leaves them out (the translation still uses them).
		constexpr double kMaxFittedMotionAngle = 0.9 * kPi;
		/// The largest motion must turn at least this much: below it, tracker noise alone could
		/// make up the rotation.
		constexpr double kMinLargestMotionAngle = kPi / 180.0;
		/// The second singular value of the rotation fit, relative to the first, below which
		/// the motions' axes count as parallel (an axis spread of about two degrees).
		constexpr double kParallelAxesRatio = 1e-3;
		/// The refinement's runs with the rotation weight taken afresh, at most, and the relative
		/// change of the weight at which it counts as settled.
		constexpr int kMaxWeightingPasses = 5;
		constexpr double kSettledWeightChange = 0.01;

		/// One sample: the robot pose, the tracker pose and M, the tracker pose or its inverse
		/// (see the header).
		struct Chain
		{
			Eigen::Isometry3d robot;
			Eigen::Isometry3d tracker;
			Eigen::Isometry3d m;
		};

		struct Problem
		{
			std::vector<Chain> samples;
			Setup setup = Setup::TrackerOnRobot;
			/// The refinement's weight of rotation errors (millimetres per radian) for data
			/// without noise to take it from: the root mean square distance between tracker and
			/// marker, where a rotation error shows as a displacement of that size.
			double lengthScale = 1.0;
		};

		Eigen::Matrix3d skew(const Eigen::Vector3d& v)
		{
			Eigen::Matrix3d s;
			s << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
			return s;
		}

		/// The rotation closest to `m` in the Frobenius norm (a proper rotation, determinant +1).
		Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& m)
		{
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
			Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
			d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
			return svd.matrixU() * d * svd.matrixV().transpose();
		}

		Eigen::Vector3d rotationVector(const Eigen::Matrix3d& r)
		{
			const Eigen::AngleAxisd angleAxis(r);
			return angleAxis.angle() * angleAxis.axis();
		}

		Eigen::Matrix3d expRotation(const Eigen::Vector3d& v)
		{
			const double angle = v.norm();
			if (angle < 1e-300)
				return Eigen::Matrix3d::Identity();
			return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
		}

		/// The inverse of SO(3)'s right Jacobian at the rotation vector `v`: how the rotation
		/// vector of R·Exp(d) changes with a small d.
		Eigen::Matrix3d inverseRightJacobian(const Eigen::Vector3d& v)
		{
			const double angle = v.norm();
			const Eigen::Matrix3d s = skew(v);
			double c2;
			if (angle < 1e-4)
				c2 = 1.0 / 12.0 + angle * angle / 720.0;
			else
				c2 = 1.0 / (angle * angle) - (1.0 + std::cos(angle)) / (2.0 * angle * std::sin(angle));
			return Eigen::Matrix3d::Identity() + 0.5 * s + c2 * s * s;
		}

		/// Why `m` cannot be used as a pose, nothing when it can.
		std::optional<std::string> rigidityProblem(const Eigen::Matrix4d& m)
		{
			if (!m.allFinite())
				return std::string("holds a value that is not finite");
			if (!Math::isRigidTransform(m))
				return std::string("is not a rigid transformation");
			return std::nullopt;
		}

		Eigen::Isometry3d toIsometry(const Eigen::Matrix4d& m)
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
			pose.linear() = nearestRotation(m.topLeftCorner<3, 3>());
			pose.translation() = m.topRightCorner<3, 1>();
			return pose;
		}

		Utils::Expected<Problem, std::string> makeProblem(const std::vector<Eigen::Matrix4d>& robotPoses,
			const std::vector<Eigen::Matrix4d>& trackerPoses, Setup setup, std::size_t minimumSamples, const char* purpose)
		{
			if (robotPoses.size() != trackerPoses.size())
				return makeUnexpected("The robot side has " + std::to_string(robotPoses.size()) + " samples and the tracker side "
					+ std::to_string(trackerPoses.size()) + ": they must come in pairs");
			if (robotPoses.size() < minimumSamples)
				return makeUnexpected(std::string(purpose) + " needs at least " + std::to_string(minimumSamples) + " samples, got "
					+ std::to_string(robotPoses.size()));
			Problem problem;
			problem.setup = setup;
			problem.samples.reserve(robotPoses.size());
			double squaredLengths = 0.0;
			for (std::size_t i = 0; i < robotPoses.size(); ++i)
			{
				for (const auto& [pose, side] : {std::pair{&robotPoses[i], "robot"}, std::pair{&trackerPoses[i], "tracker"}})
					if (const auto problemText = rigidityProblem(*pose))
						return makeUnexpected("Sample " + std::to_string(i + 1) + " of the " + side + " side " + *problemText);
				const Eigen::Isometry3d tracker = toIsometry(trackerPoses[i]);
				problem.samples.push_back({toIsometry(robotPoses[i]), tracker, setup == Setup::TrackerOnRobot ? tracker : tracker.inverse()});
				squaredLengths += tracker.translation().squaredNorm();
			}
			const double rms = std::sqrt(squaredLengths / static_cast<double>(robotPoses.size()));
			problem.lengthScale = rms > 0.0 ? rms : 1.0;
			return problem;
		}

		/// Y for a given X: the mean of the samples' chains robot_i · X · M_i (the rotation
		/// projected back onto rotations).
		Eigen::Isometry3d meanFixed(const Problem& problem, const Eigen::Isometry3d& x)
		{
			Eigen::Matrix3d rotationSum = Eigen::Matrix3d::Zero();
			Eigen::Vector3d translationSum = Eigen::Vector3d::Zero();
			for (const auto& sample : problem.samples)
			{
				const Eigen::Isometry3d chain = sample.robot * x * sample.m;
				rotationSum += chain.linear();
				translationSum += chain.translation();
			}
			Eigen::Isometry3d y = Eigen::Isometry3d::Identity();
			y.linear() = nearestRotation(rotationSum);
			y.translation() = translationSum / static_cast<double>(problem.samples.size());
			return y;
		}

		Utils::Expected<Eigen::Isometry3d, std::string> closedFormHandEye(const Problem& problem)
		{
			const auto& samples = problem.samples;
			// Every pair of samples is a motion A X = X B. Rotation: the rotation vectors obey
			// alpha = R_X beta, fitted over all pairs by the orthogonal Procrustes solution.
			// Two passes over the pairs instead of storing them: n = 1000 samples make half a
			// million motions.
			const std::size_t n = samples.size();
			std::vector<Eigen::Isometry3d> robotInverse(n);
			std::vector<Eigen::Isometry3d> mInverse(n);
			for (std::size_t i = 0; i < n; ++i)
			{
				robotInverse[i] = samples[i].robot.inverse();
				mInverse[i] = samples[i].m.inverse();
			}
			Eigen::Matrix3d correlation = Eigen::Matrix3d::Zero();
			double largestAngle = 0.0;
			for (std::size_t i = 0; i < n; ++i)
				for (std::size_t j = i + 1; j < n; ++j)
				{
					const Eigen::Vector3d alpha = rotationVector(robotInverse[j].linear() * samples[i].robot.linear());
					const Eigen::Vector3d beta = rotationVector(samples[j].m.linear() * mInverse[i].linear());
					largestAngle = std::max(largestAngle, alpha.norm());
					if (alpha.norm() <= kMaxFittedMotionAngle && beta.norm() <= kMaxFittedMotionAngle)
						correlation += alpha * beta.transpose();
				}

			if (largestAngle < kMinLargestMotionAngle)
				return makeUnexpected(std::string("The samples hardly turn (the largest motion between two of them turns less than 1 degree): the "
												  "rotation cannot be determined"));
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(correlation);
			const Eigen::Vector3d singular = svd.singularValues();
			if (!(singular(0) > 0.0) || singular(1) < kParallelAxesRatio * singular(0))
				return makeUnexpected(std::string("The motions between the samples all turn about parallel axes: the rotation about that axis "
												  "cannot be determined; turn the robot about a second axis"));

			Eigen::Isometry3d x = Eigen::Isometry3d::Identity();
			x.linear() = nearestRotation(correlation);

			// Translation: (R_A - I) t_X = R_X t_B - t_A for every pair, in least squares.
			Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
			Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
			for (std::size_t i = 0; i < n; ++i)
				for (std::size_t j = i + 1; j < n; ++j)
				{
					const Eigen::Matrix3d c = robotInverse[j].linear() * samples[i].robot.linear() - Eigen::Matrix3d::Identity();
					const Eigen::Vector3d translationA = robotInverse[j] * samples[i].robot.translation();
					const Eigen::Vector3d translationB = samples[j].m * mInverse[i].translation();
					normal.noalias() += c.transpose() * c;
					rhs.noalias() += c.transpose() * (x.linear() * translationB - translationA);
				}
			const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(normal);
			const Eigen::Vector3d values = eigen.eigenvalues();
			if (!(values(2) > 0.0) || values(0) < 1e-12 * values(2))
				return makeUnexpected(std::string("The motions between the samples do not determine the translation"));
			x.translation() = eigen.eigenvectors() * ((eigen.eigenvectors().transpose() * rhs).cwiseQuotient(values));
			return x;
		}

		/// The refinement's unknowns, chosen so that every sample predicts its tracker pose as
		/// U · G_i · V: with the tracker on the robot U = X^-1, G_i = robot_i^-1, V = Y; with the
		/// marker on the robot U = Y^-1, G_i = robot_i, V = X. The tracker's noise then enters
		/// each residual directly, and the robot's rotation noise only through the lever it
		/// physically has (flange to marker, or flange to the marker's centre).
		struct Prediction
		{
			Eigen::Isometry3d u;
			Eigen::Isometry3d v;
		};

		Prediction toPrediction(Setup setup, const Eigen::Isometry3d& x, const Eigen::Isometry3d& y)
		{
			return setup == Setup::TrackerOnRobot ? Prediction{x.inverse(), y} : Prediction{y.inverse(), x};
		}

		void fromPrediction(Setup setup, const Prediction& p, Eigen::Isometry3d& x, Eigen::Isometry3d& y)
		{
			x = setup == Setup::TrackerOnRobot ? p.u.inverse() : p.v;
			y = setup == Setup::TrackerOnRobot ? p.v : p.u.inverse();
		}

		Eigen::Isometry3d gOf(Setup setup, const Chain& sample)
		{
			return setup == Setup::TrackerOnRobot ? sample.robot.inverse() : sample.robot;
		}

		/// Root mean square rotation (radians) and translation (millimetres) of the samples'
		/// prediction errors.
		std::pair<double, double> rmsPredictionErrors(const Problem& problem, const Prediction& p)
		{
			double rotation = 0.0;
			double translation = 0.0;
			for (const auto& sample : problem.samples)
			{
				const Eigen::Isometry3d predicted = p.u * gOf(problem.setup, sample) * p.v;
				rotation += rotationVector(sample.tracker.linear().transpose() * predicted.linear()).squaredNorm();
				translation += (predicted.translation() - sample.tracker.translation()).squaredNorm();
			}
			const auto count = static_cast<double>(problem.samples.size());
			return {std::sqrt(rotation / count), std::sqrt(translation / count)};
		}

		/// The sum of squares of all samples' weighted prediction errors (rotation vector of
		/// measured^-1 · predicted, times `weight`, and the translation difference), with the
		/// normal equations of its Jacobian in (dTheta_U, dt_U, dTheta_V, dt_V), rotations
		/// perturbed on the right.
		double accumulateNormalEquations(const Problem& problem, const Prediction& p, double weight, Matrix12d* jtj, Vector12d* jtr)
		{
			double cost = 0.0;
			if (jtj)
				jtj->setZero();
			if (jtr)
				jtr->setZero();
			for (const auto& sample : problem.samples)
			{
				const Eigen::Isometry3d g = gOf(problem.setup, sample);
				const Eigen::Matrix3d gv = g.linear() * p.v.linear();
				const Eigen::Vector3d w = g * p.v.translation();
				const Eigen::Matrix3d predictedRotation = p.u.linear() * gv;
				const Eigen::Vector3d predictedTranslation = p.u * w;
				const Eigen::Matrix3d e = sample.tracker.linear().transpose() * predictedRotation;
				const Eigen::Vector3d rho = rotationVector(e);
				Vector6d r;
				r << weight * rho, predictedTranslation - sample.tracker.translation();
				cost += r.squaredNorm();
				if (!jtj)
					continue;
				const Eigen::Matrix3d jinv = weight * inverseRightJacobian(rho);
				Matrix6x12d j = Matrix6x12d::Zero();
				j.block<3, 3>(0, 0) = jinv * gv.transpose();
				j.block<3, 3>(0, 6) = jinv;
				j.block<3, 3>(3, 0) = -p.u.linear() * skew(w);
				j.block<3, 3>(3, 3) = Eigen::Matrix3d::Identity();
				j.block<3, 3>(3, 9) = p.u.linear() * g.linear();
				jtj->noalias() += j.transpose() * j;
				jtr->noalias() += j.transpose() * r;
			}
			return cost;
		}

		Prediction applyStep(const Vector12d& step, const Prediction& p)
		{
			Prediction next = p;
			next.u.linear() = nearestRotation(p.u.linear() * expRotation(step.segment<3>(0)));
			next.u.translation() += step.segment<3>(3);
			next.v.linear() = nearestRotation(p.v.linear() * expRotation(step.segment<3>(6)));
			next.v.translation() += step.segment<3>(9);
			return next;
		}

		/// Gauss–Newton from p on the samples' prediction errors with the rotation errors
		/// weighted by `weight`, halving a step that does not lower the cost; with `holdX` only Y
		/// moves.
		Prediction gaussNewton(const Problem& problem, Prediction p, double weight, bool holdX)
		{
			// The unknown that X is: U with the tracker on the robot, V with the marker on it.
			const int heldBlock = problem.setup == Setup::TrackerOnRobot ? 0 : 6;

			Matrix12d jtj;
			Vector12d jtr;
			double cost = accumulateNormalEquations(problem, p, weight, &jtj, &jtr);
			for (int iteration = 0; iteration < 100 && cost > 0.0; ++iteration)
			{
				Vector12d step = Vector12d::Zero();
				if (holdX)
				{
					const int free = 6 - heldBlock;
					step.segment<6>(free) = jtj.block<6, 6>(free, free).ldlt().solve(-jtr.segment<6>(free));
				}
				else
					step = jtj.ldlt().solve(-jtr);
				if (!step.allFinite())
					break;
				bool improved = false;
				for (int halving = 0; halving < 20 && !improved; ++halving, step *= 0.5)
				{
					const Prediction next = applyStep(step, p);
					const double nextCost = accumulateNormalEquations(problem, next, weight, nullptr, nullptr);
					if (nextCost < cost)
					{
						improved = true;
						const double decrease = cost - nextCost;
						p = next;
						cost = accumulateNormalEquations(problem, p, weight, &jtj, &jtr);
						if (decrease <= 1e-15 * nextCost)
							iteration = 100;
					}
				}
				if (!improved)
					break;
			}
			return p;
		}

		/// Gauss–Newton on the samples' prediction errors from (x, y); with `holdX` only Y moves.
		/// Rotation errors are weighted by the ratio of the translation to the rotation errors
		/// (mm per radian), so that each kind counts by how well the data pin it down whatever
		/// the units and the noise of the tracker; the ratio is taken from the errors that
		/// remain after each run, until it settles.
		void refine(const Problem& problem, Eigen::Isometry3d& x, Eigen::Isometry3d& y, bool holdX)
		{
			Prediction p = toPrediction(problem.setup, x, y);
			// The weight is the ratio of the errors that remain (mm per radian). Taken at the
			// start alone, it is the closed form's, whose errors are its own more than the
			// data's where the motions turn little and leave the rotation poorly determined:
			// the refinement then trusts rotation residuals that only reflect the start. So it
			// is taken again from the refined errors, and the refinement run again, until the
			// weight settles.
			double weight = 0.0;
			for (int pass = 0; pass < kMaxWeightingPasses; ++pass)
			{
				const auto [rmsRotation, rmsTranslation] = rmsPredictionErrors(problem, p);
				// Exact data has no noise to compare: any weight finds the same transforms.
				const double next = rmsRotation > 1e-12 && rmsTranslation > 1e-9 ? rmsTranslation / rmsRotation : problem.lengthScale;
				if (pass > 0 && std::abs(next - weight) <= kSettledWeightChange * weight)
					break;
				weight = next;
				p = gaussNewton(problem, p, weight, holdX);
			}
			Eigen::Isometry3d refinedX;
			fromPrediction(problem.setup, p, refinedX, y);
			if (!holdX)
				x = refinedX;
		}


		/// Each sample's prediction error: the tracker pose that X, Y and the robot pose predict
		/// against the measured one.
		void predictionErrors(const Problem& problem, Setup setup, const Eigen::Isometry3d& x, const Eigen::Isometry3d& y,
			std::vector<double>& errorsMm, std::vector<double>& errorsDeg, ErrorSummary& summary)
		{
			errorsMm.clear();
			errorsDeg.clear();
			summary = ErrorSummary();
			for (const auto& sample : problem.samples)
			{
				const Eigen::Isometry3d predictedM = x.inverse() * sample.robot.inverse() * y;
				const Eigen::Isometry3d predicted = setup == Setup::TrackerOnRobot ? predictedM : predictedM.inverse();
				const Eigen::Isometry3d measured = setup == Setup::TrackerOnRobot ? sample.m : sample.m.inverse();
				const double mm = (predicted.translation() - measured.translation()).norm();
				const double deg = rotationDistance(predicted.linear(), measured.linear()) * kDegPerRad;
				errorsMm.push_back(mm);
				errorsDeg.push_back(deg);
				summary.meanMm += mm;
				summary.meanDeg += deg;
				summary.maxMm = std::max(summary.maxMm, mm);
				summary.maxDeg = std::max(summary.maxDeg, deg);
			}
			const auto count = static_cast<double>(problem.samples.size());
			summary.meanMm /= count;
			summary.meanDeg /= count;
		}
	}

	double rotationDistance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
	{
		return Eigen::AngleAxisd(a.transpose() * b).angle();
	}

	Utils::Expected<Calibration, std::string> calibrate(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, Setup setup, Solver solver)
	{
		auto problem = makeProblem(robotPoses, trackerPoses, setup, kMinimumCalibrationSamples, "Hand-eye calibration");
		if (!problem)
			return makeUnexpected(problem.error());
		auto x = closedFormHandEye(*problem);
		if (!x)
			return makeUnexpected(x.error());
		Calibration result;
		result.handEye = *x;
		result.fixed = meanFixed(*problem, result.handEye);
		if (solver == Solver::Refined)
			refine(*problem, result.handEye, result.fixed, false);
		std::vector<double> mm, deg;
		predictionErrors(*problem, setup, result.handEye, result.fixed, mm, deg, result.residuals);
		// Last line of defence: whatever the data, a matrix that is not finite is never a result.
		if (!result.handEye.matrix().allFinite() || !result.fixed.matrix().allFinite())
			return makeUnexpected(std::string("The solve did not converge to a finite transform"));
		return result;
	}

	Utils::Expected<Evaluation, std::string> evaluate(const std::vector<Eigen::Matrix4d>& robotPoses,
		const std::vector<Eigen::Matrix4d>& trackerPoses, const Eigen::Matrix4d& handEye, Setup setup, Solver solver)
	{
		if (const auto problemText = rigidityProblem(handEye))
			return makeUnexpected("The hand-eye transform " + *problemText);
		auto problem = makeProblem(robotPoses, trackerPoses, setup, kMinimumEvaluationSamples, "Hand-eye evaluation");
		if (!problem)
			return makeUnexpected(problem.error());
		Eigen::Isometry3d x = toIsometry(handEye);
		Evaluation result;
		result.fixed = meanFixed(*problem, x);
		if (solver == Solver::Refined)
			refine(*problem, x, result.fixed, true);
		predictionErrors(*problem, setup, x, result.fixed, result.errorsMm, result.errorsDeg, result.summary);
		return result;
	}
}
